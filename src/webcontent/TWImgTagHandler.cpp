#include "webcontent/TWImgTagHandler.h"

#include "webcontent/TWENMLAttributeTable.h"
#include "webcontent/TWLinkValidator.h"

#include <QStringDecoder>
#include <QUrl>

namespace {

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The source with its percent escapes replaced as UTF-8; null when an escape is not a "%" and two
// hexadecimal digits, or the escapes do not make UTF-8.
QString percentDecoded(const QString &source)
{
    for (qsizetype at = source.indexOf(u'%'); at >= 0; at = source.indexOf(u'%', at + 3)) {
        if (at + 2 >= source.size() || !isHexDigit(source.at(at + 1)) || !isHexDigit(source.at(at + 2)))
            return {};
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(source.toUtf8());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return {};
    return decoded.isNull() ? QStringLiteral("") : decoded;
}

// The source resolved against the page's address; a source that is no address as written resolves
// to nothing.
QUrl resolved(const QString &base, const QString &source)
{
    if (base.isNull() || source.isNull())
        return {};
    const QUrl baseUrl(base);
    const QUrl url = TWLinkValidator::strictUrl(source);
    if (!baseUrl.isValid() || !url.isValid())
        return {};
    return baseUrl.resolved(url);
}

} // namespace

TWImgTagHandler::TWImgTagHandler(const QVariantMap &options)
    : TWVoidElementTagHandler(options), m_mediaInfo(options.value(TWDefaultTagHandlerMediaInfoKey).toMap()),
      m_baseUrl(options.value(TWDefaultTagHandlerBaseURLKey).toString())
{
}

bool TWImgTagHandler::canHandleTag(const QString &tag)
{
    return tag == QLatin1String("img");
}

void TWImgTagHandler::beginTag(const QString &, const TWTagAttributes &attributes, QString &output)
{
    const auto sourceIt = attributes.constFind(QStringLiteral("src"));
    if (sourceIt == attributes.cend()) {
        m_aborted = true;
        return;
    }
    const QString written = *sourceIt;
    const QString decoded = percentDecoded(written);
    if (decoded.isNull()) {
        m_aborted = true;
        return;
    }

    // The map's keys are the sources after decoding, or their absolute forms. The source as
    // written is tried as well, so that addresses with spaces or non-ASCII characters, whose
    // decoded and re-encoded forms differ, still find their resource.
    QStringList candidates;
    auto addCandidate = [&candidates](const QString &key) {
        if (!key.isNull() && !candidates.contains(key))
            candidates.append(key);
    };
    if (!m_mediaInfo.isEmpty()) {
        addCandidate(decoded);
        addCandidate(written);
        for (const QString &source : {decoded, written}) {
            const QUrl absolute = resolved(m_baseUrl, source);
            if (absolute.isValid()) {
                addCandidate(absolute.toString());
                addCandidate(absolute.toString(QUrl::FullyEncoded));
            }
        }
    }
    QVariant entry;
    for (const QString &key : std::as_const(candidates)) {
        const auto it = m_mediaInfo.constFind(key);
        if (it != m_mediaInfo.cend()) {
            entry = *it;
            break;
        }
    }

    if (entry.isValid()) {
        const QVariantMap media = entry.toMap();
        if (!media.contains(QStringLiteral("hash")) || !media.contains(QStringLiteral("type"))) {
            m_aborted = true;
            return;
        }
        // Only what ENML permits on "en-media" may carry over from the image.
        const TWNameList *permitted = TWENMLAttributeTable::shared().permittedAttributes(u"en-media");
        TWTagAttributes mediaAttributes;
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
            if (permitted && permitted->contains(it.key()))
                mediaAttributes.insert(it.key(), it.value());
        }
        mediaAttributes.insert(QStringLiteral("hash"), media.value(QStringLiteral("hash")).toString());
        mediaAttributes.insert(QStringLiteral("type"), media.value(QStringLiteral("type")).toString());
        TWVoidElementTagHandler::beginTag(QStringLiteral("en-media"), mediaAttributes, output);
        return;
    }

    if (m_baseUrl.isNull()) {
        m_aborted = true;
        return;
    }
    m_aborted = false;
    m_keepImgTag = true;
    TWTagAttributes kept = attributes;
    // A decoded space is no address, but the source as written ("a%20b.jpg") still is one.
    QUrl absolute = resolved(m_baseUrl, decoded);
    if (!absolute.isValid())
        absolute = resolved(m_baseUrl, written);
    if (absolute.isValid())
        kept.insert(QStringLiteral("src"), absolute.toString(QUrl::FullyEncoded));
    TWVoidElementTagHandler::beginTag(QStringLiteral("img"), kept, output);
}

void TWImgTagHandler::endTag(const QString &tag, QString &output)
{
    TWVoidElementTagHandler::endTag(tag, output);
    m_aborted = false;
    m_keepImgTag = false;
}
