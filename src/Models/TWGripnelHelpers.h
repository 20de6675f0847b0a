// The default title of a clip, for a note or a page whose session has no title of its own.
#pragma once

#include <QString>

class TWClip;

class TWGripnelHelpers
{
public:
    // From the clip's kind ("web", "text", "image", "url"), address and text:
    // - a web clip from an http or https address: "Web Clip at <host>" (a leading "www." left out),
    //   otherwise "Web Clip";
    // - a text clip with text that is not blank: its first non-blank line;
    // - an image clip: "Image Clip"; anything else: "Clip".
    // Web and text titles are made acceptable to the note service (at most 255 units, no control
    // characters). Titles are not translated: they become note titles in the user's account.
    static QString titleWithClip(const QString &kind, const QString &url, const QString &text);
    static QString titleWithClip(const TWClip &clip);
};
