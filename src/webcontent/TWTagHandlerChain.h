// An ordered list of tag handlers acting as one: each element goes to the first handler that takes
// it; an element no handler takes loses its tags but keeps its text. The two recipes make the ENML
// note body and the clean XHTML of web clips.
#pragma once

#include "webcontent/TWDefaultTagHandler.h"

#include <memory>
#include <vector>

class TWTagHandlerChain : public TWDefaultTagHandler
{
public:
    using Handlers = std::vector<std::shared_ptr<TWTagHandler>>;

    explicit TWTagHandlerChain(Handlers handlers);
    // The ENML chain without base address or media info, with default options.
    TWTagHandlerChain();
    // The ENML chain: filtered, rejected, image, link and default handlers.
    TWTagHandlerChain(const QString &baseUrl, const QVariantMap &mediaInfo, bool shouldCleanStyle);

    static std::unique_ptr<TWTagHandlerChain> enmlCleaningHandler(const QString &baseUrl, const QVariantMap &mediaInfo,
                                                                  bool shouldCleanStyle);
    static std::unique_ptr<TWTagHandlerChain> htmlCleaningHandler(const QString &baseUrl, bool shouldCleanStyle,
                                                                  bool shouldCleanWidthAndHeight);

    const Handlers &handlers() const { return m_handlers; }
    TWTagHandler *handlerForTag(const QString &tag) const;

    bool canHandleTag(const QString &tag) override;
    void beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output) override;
    void endTag(const QString &tag, QString &output) override;
    void foundCharacters(const QString &text, QString &output) override;

private:
    static Handlers enmlHandlers(const QString &baseUrl, const QVariantMap &mediaInfo, bool shouldCleanStyle);

    Handlers m_handlers;
    std::vector<TWTagHandler *> m_currentHandlers; // innermost last
};
