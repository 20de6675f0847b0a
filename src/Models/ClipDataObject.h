// One clip as the session page shows it: its element identifier, key and kind, and the HTML of its
// content, made by the clip's kind (or the HTML the preview editor saved for it).
#pragma once

#include "Models/TWClip.h"
#include "Models/TWWebArchive.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class ClipDataObject
{
public:
    using Ptr = std::shared_ptr<ClipDataObject>;

    explicit ClipDataObject(TWClip::Ptr clip = nullptr) : m_clip(std::move(clip)) {}
    static Ptr dataObjectWithClip(TWClip::Ptr clip)
    {
        return std::make_shared<ClipDataObject>(std::move(clip));
    }

    const TWClip::Ptr &clip() const { return m_clip; }
    void setClip(TWClip::Ptr clip) { m_clip = std::move(clip); }

    // The page element's identifier: "item-<key>".
    QString key() const;
    QString uuid() const;
    QString kind() const;

    // The HTML the editor saved (whatever the kind), else the content made for the kind. A kind
    // that is none of the four logs the warning "Unexpected clip content type! <clip>" and throws
    // the invalid-argument exception "Unexpected Clip kind: <kind>".
    QString content() const;
    // The same without the exception: nothing (after the same warning) for a clip of another kind,
    // which the page then leaves out rather than failing as a whole.
    std::optional<QString> contentIfKnownKind() const;

    // The clip's XHTML; for a page with an archive with subresources (a local page, with a file
    // address or none), its body with the sources of the archived local images pointed at their
    // copies.
    QString contentForWebClip() const;
    // The text escaped, its web addresses made links, its lines in a div (paragraphsWithText).
    QString contentForTextClip() const;
    // The same in a div that cannot be edited: the placeholder of an address being fetched.
    QString contentForURLClip() const;
    // An img of the stored image file.
    QString contentForImageClip() const;

    // The body of `html` in which each source that resolves (against the clip's address) to a file
    // address of one of `resources` names that resource's copy instead. Unparsable HTML is answered
    // unchanged (the error logged).
    static QString htmlByReplacingPathWithTemporaryPathWithHtml(const QString &html,
                                                                const QList<TWWebResource> &resources,
                                                                const TWClip &clip);

    // The escaped text with its web addresses as links and line feeds as "<br/><br/>" (no div).
    static QString htmlWithText(const QString &text);
    // The same with each line a paragraph of its own that takes its direction from its text
    // (<div dir="auto">), a "<br/>" between lines and for an empty line (no div around them).
    static QString paragraphsWithText(const QString &text);

private:
    // The escaped text with its web addresses as links; line feeds as they are.
    static QString linkedHtmlWithText(const QString &text);

    TWClip::Ptr m_clip;
};
