/*
 * Builds the handler lists for the ENML and clean-XHTML recipes and routes each reader event
 * through them. beginTag and endTag give an element to the first handler in the list whose
 * canHandleTag accepts it. beginTag also pushes that handler on m_currentHandlers, so text inside
 * the element goes to the handler of the innermost element that was taken, and endTag pops it.
 * Text outside every taken element goes to TWDefaultTagHandler's own foundCharacters, called
 * without virtual dispatch. Handlers are tried in list order, so earlier entries in a recipe win
 * over the default handler at the end.
 */
#include "webcontent/TWTagHandlerChain.h"

#include "webcontent/TWExpandImgLinkTagHandler.h"
#include "webcontent/TWFilteredTagHandler.h"
#include "webcontent/TWImgTagHandler.h"
#include "webcontent/TWLinkTagHandler.h"
#include "webcontent/TWRejectedTagHandler.h"
#include "webcontent/TWVoidElementTagHandler.h"

TWTagHandlerChain::TWTagHandlerChain(Handlers handlers) : m_handlers(std::move(handlers)) {}

// The base address is a null QString, so enmlHandlers adds no base-address option.
TWTagHandlerChain::TWTagHandlerChain() : TWTagHandlerChain(QString(), QVariantMap(), true) {}

TWTagHandlerChain::TWTagHandlerChain(const QString &baseUrl, const QVariantMap &mediaInfo,
                                     bool shouldCleanStyle)
    : m_handlers(enmlHandlers(baseUrl, mediaInfo, shouldCleanStyle))
{
}

TWTagHandlerChain::Handlers
TWTagHandlerChain::enmlHandlers(const QString &baseUrl, const QVariantMap &mediaInfo, bool shouldCleanStyle)
{
    QVariantMap options{{QStringLiteral("style"), shouldCleanStyle}};
    // The check is isNull, not isEmpty: an empty but non-null address is still passed on as the
    // base address.
    if (!baseUrl.isNull())
        options.insert(TWDefaultTagHandlerBaseURLKey, baseUrl);
    if (!mediaInfo.isEmpty())
        options.insert(TWDefaultTagHandlerMediaInfoKey, mediaInfo);
    auto links = std::make_shared<TWLinkTagHandler>(options);
    // A note's own links lead to its named anchors, which ENML keeps.
    links->setKeepsNamedAnchors(true);
    // Order sets precedence. A tag that the filtered or rejected handler accepts never reaches the
    // image, link or default handlers.
    return {std::make_shared<TWFilteredTagHandler>(), std::make_shared<TWRejectedTagHandler>(),
            std::make_shared<TWImgTagHandler>(options), std::move(links),
            std::make_shared<TWDefaultTagHandler>(options)};
}

std::unique_ptr<TWTagHandlerChain> TWTagHandlerChain::enmlCleaningHandler(const QString &baseUrl,
                                                                          const QVariantMap &mediaInfo,
                                                                          bool shouldCleanStyle)
{
    return std::make_unique<TWTagHandlerChain>(baseUrl, mediaInfo, shouldCleanStyle);
}

std::unique_ptr<TWTagHandlerChain> TWTagHandlerChain::htmlCleaningHandler(const QString &baseUrl,
                                                                          bool shouldCleanStyle,
                                                                          bool shouldCleanWidthAndHeight)
{
    QVariantMap options{{QStringLiteral("style"), shouldCleanStyle},
                        {QStringLiteral("widthAndHeight"), shouldCleanWidthAndHeight}};
    // A browser shows no text of these; written out, a page's style sheets and scripts came before
    // its article.
    Handlers handlers{
        std::make_shared<TWFilteredTagHandler>(TWFilteredTagHandler::unshownElementNames(), options)};
    // Only with an address does the chain get a link handler, which checks link targets itself.
    if (!baseUrl.isNull()) {
        options.insert(TWDefaultTagHandlerBaseURLKey, baseUrl);
        auto links = std::make_shared<TWLinkTagHandler>(options);
        // A page's own links lead to its named anchors (the preview and the note keep them).
        links->setKeepsNamedAnchors(true);
        handlers.insert(handlers.end(), {std::make_shared<TWExpandImgLinkTagHandler>(options),
                                         std::move(links), std::make_shared<TWVoidElementTagHandler>(options),
                                         std::make_shared<TWDefaultTagHandler>(options)});
    } else {
        // Without the page's address no link handler checks targets, so inline documents ("data:"
        // addresses) are refused here along with script addresses.
        const std::shared_ptr<TWDefaultTagHandler> refusing[] = {
            std::make_shared<TWExpandImgLinkTagHandler>(options),
            std::make_shared<TWVoidElementTagHandler>(options),
            std::make_shared<TWDefaultTagHandler>(options)};
        // The array is typed as TWDefaultTagHandler because setDropsDataAddresses is reached
        // through that base of all three handlers.
        for (const auto &handler : refusing) {
            handler->setDropsDataAddresses(true);
            handlers.push_back(handler);
        }
    }
    return std::make_unique<TWTagHandlerChain>(std::move(handlers));
}

// This is a linear scan in list order. The first match wins, and the result is null when no
// handler accepts the tag.
TWTagHandler *TWTagHandlerChain::handlerForTag(const QString &tag) const
{
    for (const auto &handler : m_handlers) {
        if (handler->canHandleTag(tag))
            return handler.get();
    }
    return nullptr;
}

bool TWTagHandlerChain::canHandleTag(const QString &tag)
{
    return handlerForTag(tag) != nullptr;
}

void TWTagHandlerChain::beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output)
{
    TWTagHandler *handler = handlerForTag(tag);
    // An element no handler accepts writes no tags and pushes nothing, so its text goes to the
    // enclosing taken element's handler, or to the default text path.
    if (!handler)
        return;
    m_currentHandlers.push_back(handler);
    handler->beginTag(tag, attributes, output);
}

void TWTagHandlerChain::endTag(const QString &tag, QString &output)
{
    TWTagHandler *handler = handlerForTag(tag);
    if (!handler)
        return;
    // The guard keeps an end tag without a matching begin from popping an empty stack. The pop
    // assumes the ended element is the innermost one that was taken.
    if (!m_currentHandlers.empty())
        m_currentHandlers.pop_back();
    handler->endTag(tag, output);
}

void TWTagHandlerChain::foundCharacters(const QString &text, QString &output)
{
    if (m_currentHandlers.empty())
        TWDefaultTagHandler::foundCharacters(text, output);
    else
        m_currentHandlers.back()->foundCharacters(text, output);
}
