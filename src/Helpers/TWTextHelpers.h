// Tidies the text of clips: web-clip text and the text saved from the preview editor.
#pragma once

#include <QString>

class TWTextHelpers
{
public:
    // Runs of line feeds become one line feed, runs of spaces and tabs one space, and white space
    // and line breaks are trimmed from both ends. A null text gives a null text.
    static QString cleanupTextClip(const QString &text);
};
