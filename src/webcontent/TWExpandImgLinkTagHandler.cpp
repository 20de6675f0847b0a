/*
 * Rewrites the src of each img to an absolute address, then hands the tag to the void-element
 * writer, which writes it self-closed. The base address is read once from the options. A missing
 * src, a null base or an address that cannot be resolved leaves the attributes as they are.
 */
#include "webcontent/TWExpandImgLinkTagHandler.h"

#include "webcontent/TWLinkValidator.h"

TWExpandImgLinkTagHandler::TWExpandImgLinkTagHandler(const QVariantMap &options)
    : TWVoidElementTagHandler(options), m_baseUrl(options.value(TWDefaultTagHandlerBaseURLKey).toString())
{
    // A picture keeps the size its page gave it; without it, pictures and captions ran together.
    setCleanWidthAndHeight(false);
}

bool TWExpandImgLinkTagHandler::canHandleTag(const QString &tag)
{
    return tag == QLatin1String("img");
}

void TWExpandImgLinkTagHandler::beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output)
{
    const auto source = attributes.constFind(QStringLiteral("src"));
    if (source == attributes.cend() || m_baseUrl.isNull()) {
        TWVoidElementTagHandler::beginTag(tag, attributes, output);
        return;
    }
    const QString absolute = TWLinkValidator::absoluteUrlWithUrlString(*source, m_baseUrl);
    if (absolute.isNull()) {
        TWVoidElementTagHandler::beginTag(tag, attributes, output);
        return;
    }
    // The attributes are copied only when src is rewritten; insert replaces the existing src.
    TWTagAttributes expanded = attributes;
    expanded.insert(QStringLiteral("src"), absolute);
    TWVoidElementTagHandler::beginTag(tag, expanded, output);
}
