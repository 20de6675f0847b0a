#include "webcontent/TWVoidElementTagHandler.h"

TWVoidElementTagHandler::TWVoidElementTagHandler(const QVariantMap &options) : TWDefaultTagHandler(options) {}

const QSet<QString> &TWVoidElementTagHandler::voidElements()
{
    static const QSet<QString> elements{QStringLiteral("area"), QStringLiteral("br"), QStringLiteral("col"),
                                        QStringLiteral("hr"), QStringLiteral("img")};
    return elements;
}

bool TWVoidElementTagHandler::canHandleTag(const QString &tag)
{
    return voidElements().contains(tag);
}

void TWVoidElementTagHandler::beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output)
{
    writeStartTag(tag, attributes, output, true);
}

void TWVoidElementTagHandler::endTag(const QString &, QString &) {}
