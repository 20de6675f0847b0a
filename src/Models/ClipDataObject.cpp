#include "Models/ClipDataObject.h"

#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/EvernoteMediaInfoBundler.h"
#include "platform/Error.h"
#include "platform/Logging.h"
#include "webcontent/TWHTMLDocument.h"
#include "webcontent/TWHTMLEntities.h"
#include "webcontent/TWXMLNodeSet.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Web addresses in text that has already been escaped: a scheme (or "www."), then anything up to
// white space, markup (escaping writes a line separator as "<br />") or a character reference,
// except that an escaped ampersand belongs to the address (query strings are full of them).
const QRegularExpression &escapedLinkPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<![\w.@])(?:(?:https?|ftp)://|www\.)(?:[^\s&<>"]|&amp;)+)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// How much of `match` is the link: prose punctuation, a trailing ampersand and closing brackets
// without their opening ones stay outside, as readers expect ("(see http://a.example/x).").
qsizetype linkLength(QStringView match)
{
    static const QString kTrailing = QStringLiteral(".,;:!?'");
    static const QString kEscapedAmpersand = QStringLiteral("&amp;");
    qsizetype length = match.size();
    for (;;) {
        const QStringView link = match.first(length);
        if (link.endsWith(kEscapedAmpersand)) {
            length -= kEscapedAmpersand.size();
        } else if (length > 0 && kTrailing.contains(link.back())) {
            --length;
        } else if (link.endsWith(QLatin1Char(')')) &&
                   link.count(QLatin1Char(')')) > link.count(QLatin1Char('('))) {
            --length;
        } else if (link.endsWith(QLatin1Char(']')) &&
                   link.count(QLatin1Char(']')) > link.count(QLatin1Char('['))) {
            --length;
        } else {
            return length;
        }
    }
}

qsizetype prefixLength(QStringView match)
{
    const qsizetype scheme = match.indexOf(QLatin1String("://"));
    return scheme >= 0 ? scheme + 3 : 4; // "www."
}

} // namespace

QString ClipDataObject::key() const
{
    return QStringLiteral("item-%1").arg(uuid());
}

QString ClipDataObject::uuid() const
{
    return m_clip ? m_clip->key() : QString();
}

QString ClipDataObject::kind() const
{
    return m_clip ? m_clip->kind() : QString();
}

QString ClipDataObject::content() const
{
    if (std::optional<QString> html = contentIfKnownKind())
        return *html;
    throw platform::Exception(platform::kInvalidArgumentException,
                              QStringLiteral("Unexpected Clip kind: %1").arg(kind()));
}

std::optional<QString> ClipDataObject::contentIfKnownKind() const
{
    if (m_clip && !m_clip->contentHtml().isNull())
        return m_clip->contentHtml();
    const QString kind = this->kind();
    if (kind == TWClipKindWeb)
        return contentForWebClip();
    if (kind == TWClipKindText)
        return contentForTextClip();
    if (kind == TWClipKindImage)
        return contentForImageClip();
    if (kind == TWClipKindURL)
        return contentForURLClip();
    TW_LOG_WARN(QStringLiteral("Unexpected clip content type! %1")
                    .arg(m_clip ? m_clip->description() : QStringLiteral("(no clip)")));
    return std::nullopt;
}

QString ClipDataObject::contentForWebClip() const
{
    if (!m_clip)
        return {};
    // A page copied with a file address or with none keeps its pictures in its archive: they are
    // shown from their copies, whose paths are also their keys in the note's media.
    const QString &url = m_clip->url();
    if (url.isEmpty() || QUrl(url, QUrl::StrictMode).isValid()) {
        const QByteArray bytes = m_clip->data();
        if (!bytes.isNull()) {
            const std::optional<TWWebArchive> archive = TWWebArchive::fromData(bytes);
            if (archive && !archive->subresources.isEmpty())
                return htmlByReplacingPathWithTemporaryPathWithHtml(m_clip->html(), archive->subresources,
                                                                    *m_clip);
        }
    }
    return m_clip->html();
}

QString ClipDataObject::contentForTextClip() const
{
    return QStringLiteral("<div>%1</div>").arg(paragraphsWithText(m_clip ? m_clip->text() : QString()));
}

QString ClipDataObject::contentForURLClip() const
{
    return QStringLiteral("<div contenteditable=\"false\">%1</div>")
        .arg(htmlWithText(m_clip ? m_clip->text() : QString()));
}

QString ClipDataObject::contentForImageClip() const
{
    // The note's media-info map is keyed by the same text, so the sent note finds the image.
    const QString source = m_clip ? EvernoteMediaInfoBundler::imageSourceWithClip(*m_clip) : QString();
    return QStringLiteral("<img src=\"%1\" />").arg(stringByAddingHTMLEntities(source));
}

QString ClipDataObject::htmlWithText(const QString &text)
{
    QString html = linkedHtmlWithText(text);
    html.replace(QLatin1Char('\n'), QStringLiteral("<br/><br/>"));
    return html;
}

QString ClipDataObject::paragraphsWithText(const QString &text)
{
    // A line of right-to-left text (Arabic, Hebrew) among others is laid out right to left, its full
    // stop at its end, only when it is an element of its own whose direction comes from its text.
    // The break between lines draws the blank line the two breaks of a line feed drew, and an empty
    // line is a break of its own.
    const QString linked = linkedHtmlWithText(text);
    QString html;
    html.reserve(linked.size() + linked.size() / 4 + 32);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = linked.indexOf(QLatin1Char('\n'), start);
        const QStringView line = QStringView(linked).sliced(start, (end < 0 ? linked.size() : end) - start);
        if (start > 0)
            html += QStringLiteral("<br/>");
        if (line.isEmpty()) {
            html += QStringLiteral("<br/>");
        } else {
            html += QStringLiteral("<div dir=\"auto\">");
            html += line;
            html += QStringLiteral("</div>");
        }
        if (end < 0)
            break;
        start = end + 1;
    }
    return html;
}

QString ClipDataObject::linkedHtmlWithText(const QString &text)
{
    const QString escaped = stringByAddingHTMLEntities(text);
    QString html;
    html.reserve(escaped.size() + escaped.size() / 4);
    qsizetype copied = 0;
    QRegularExpressionMatchIterator links = escapedLinkPattern().globalMatch(escaped);
    while (links.hasNext()) {
        const QRegularExpressionMatch match = links.next();
        const QStringView found = match.capturedView();
        const qsizetype length = linkLength(found);
        if (length <= prefixLength(found))
            continue;
        const QStringView link = found.first(length);
        html += QStringView(escaped).sliced(copied, match.capturedStart() - copied);
        // "www.…" as the target would be a relative address (a file beside the page), so such a
        // link goes to the web; its text stays as written.
        const bool withoutScheme = found.startsWith(QLatin1String("www."), Qt::CaseInsensitive);
        html += QStringLiteral("<a href=\"%1%2\">%2</a>")
                    .arg(withoutScheme ? QLatin1String("http://") : QLatin1String(""), link);
        copied = match.capturedStart() + length;
    }
    html += QStringView(escaped).sliced(copied);
    return html;
}

QString ClipDataObject::htmlByReplacingPathWithTemporaryPathWithHtml(const QString &html,
                                                                     const QList<TWWebResource> &resources,
                                                                     const TWClip &clip)
{
    platform::Error error;
    const std::unique_ptr<TWHTMLDocument> document = TWHTMLDocument::initWithHTMLString(html, &error);
    if (!document) {
        TW_LOG_ERROR(
            QStringLiteral("Failed replacing sources from HTML: %1").arg(error.localizedDescription()));
        return html;
    }

    // Addresses in one spelling (fully encoded), paths decoded, so that the archive's texts and the
    // page's sources meet whatever escaping each used.
    QHash<QString, QString> copies;
    for (qsizetype index = 0; index < resources.size(); ++index) {
        const TWWebResource &resource = resources.at(index);
        if (resource.mimeType.isEmpty() || resource.url.isEmpty())
            continue;
        const QString path = CreateWebClipTempFileOperation::temporaryFilePathForResourceAtIndex(
            int(index), resource.mimeType, clip);
        const QUrl address(resource.url);
        copies.insert(address.toString(QUrl::FullyEncoded), path);
        const QString filePath = address.path(QUrl::FullyDecoded);
        if (!filePath.isEmpty())
            copies.insert(filePath, path);
    }

    const QUrl base(clip.url());
    for (const TWXMLNode &element : document->queryWithXPath(QStringLiteral("//*[@src]"))) {
        const QUrl source = base.resolved(QUrl(element.attribute(QStringLiteral("src"))));
        if (!source.isLocalFile())
            continue;
        auto copy = copies.constFind(source.toString(QUrl::FullyEncoded));
        if (copy == copies.constEnd())
            copy = copies.constFind(source.path(QUrl::FullyDecoded));
        if (copy != copies.constEnd())
            element.setAttribute(QStringLiteral("src"), *copy);
    }

    const TWXMLNode body = document->queryWithXPath(QStringLiteral("//body")).firstObject();
    return body.isNull() ? QString() : body.innerHtml();
}
