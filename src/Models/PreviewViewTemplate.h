// The session page: the template "preview.html" (a Mustache template compiled into the program as
// ":/preview/preview.html.mustache") rendered against a ClipSessionDataObject. The preview screen
// shows and edits the page; note delivery renders it again to resend a session.
//
// What the template can use: "session" (the session's stored properties by name), "clips" (each with
// "content", "key", "uuid", "kind" and "clip", the clip's stored properties), "highlight",
// "styleURLString", "scriptURLString" and "contentInline" (whether each clip's content goes inline
// into its element or, escaped, into its "data-content" attribute; see ClipContent). A clip of a kind
// the page cannot show is left out with a warning instead of failing the whole page.
//
// Rendering runs on the caller's thread; the shared template is made once and only read afterwards.
#pragma once

#include "Models/ClipSessionDataObject.h"
#include "platform/Error.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <string>

class PreviewViewTemplate
{
public:
    using Ptr = std::shared_ptr<const PreviewViewTemplate>;

    static inline const QString kErrorDomain = QStringLiteral("PreviewViewTemplate");
    enum ErrorCode
    {
        NoTemplate = 1, // the template resource is missing or not UTF-8
        RenderFailed,   // the engine gave up on the template
    };

    // Where each clip's content goes in the page. The preview's script parses each clip's markup on
    // its own from the attribute, so a fragment left open cannot swallow the clips after it; a page
    // read without a script (the note of a resend) needs the content inline, or it has none.
    enum class ClipContent
    {
        InAttribute, // escaped, as the text of the clip element's "data-content" (the preview)
        Inline,      // as markup inside the clip element (the note)
    };

    explicit PreviewViewTemplate(QString text) : m_text(std::move(text)), m_utf8(m_text.toStdString()) {}

    // The template of the compiled-in resource "<name>.mustache" of the preview folder; null when it
    // is missing or not UTF-8.
    static Ptr templateWithResource(const QString &name);
    // "preview.html", loaded once (thread-safe); null when it cannot be loaded.
    static Ptr sharedTemplate();
    // The page of `dataObject` through the shared template; null with the error when there is none
    // or the engine fails.
    static QString renderWithDataObject(const ClipSessionDataObject &dataObject,
                                        platform::Error *error = nullptr,
                                        ClipContent clipContent = ClipContent::InAttribute);

    QString render(const ClipSessionDataObject &dataObject, platform::Error *error = nullptr,
                   ClipContent clipContent = ClipContent::InAttribute) const;
    const QString &text() const { return m_text; }

    // The address of a compiled-in resource of the preview folder: "qrc:/preview/<name>.<extension>".
    static QUrl resourceURL(const QString &name, const QString &extension);

private:
    // Constant after construction.
    const QString m_text;
    const std::string m_utf8; // m_text as the engine reads it
};
