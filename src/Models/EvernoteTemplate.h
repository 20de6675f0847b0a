// The note template: wraps a converted ENML body into the note's whole content (the XML declaration,
// the ENML 2 document type and the root "en-note"). A Mustache template from the resource
// ":/templates/note.enml.mustache" with one key, "content", inserted unescaped.
#pragma once

#include "platform/Error.h"

#include <QString>

class EvernoteTemplate
{
public:
    // The template text, read once per process; null when the resource is missing.
    static const QString &sharedTemplate();

    // The note's content around `content`. A null `content` throws "NSInvalidArgumentException"
    // ("content cannot be nil!"). A null text, with `error` set, when the template cannot be rendered.
    // A content moved in is let go here (or becomes the note's content), so a large body is not
    // held twice.
    static QString renderWithContent(QString content, platform::Error *error = nullptr);

    // The Mustache template `text` rendered with the one key "content"; throws std::exception when
    // it cannot be rendered.
    static QString render(const QString &text, QString content);
};
