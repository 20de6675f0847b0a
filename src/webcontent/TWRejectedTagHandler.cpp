#include "webcontent/TWRejectedTagHandler.h"

#include "webcontent/TWFilteredTagHandler.h"

TWRejectedTagHandler::TWRejectedTagHandler(const QVariantMap &options) : TWDefaultTagHandler(options) {}

const QSet<QString> &TWRejectedTagHandler::rejectedElements()
{
    static const QSet<QString> elements = [] {
        QSet<QString> set = TWFilteredTagHandler::filteredElements();
        set.unite({QStringLiteral("body"), QStringLiteral("html"), QStringLiteral("label"), QStringLiteral("title")});
        return set;
    }();
    return elements;
}

bool TWRejectedTagHandler::canHandleTag(const QString &tag)
{
    return rejectedElements().contains(tag);
}

void TWRejectedTagHandler::beginTag(const QString &, const TWTagAttributes &, QString &) {}

void TWRejectedTagHandler::endTag(const QString &, QString &) {}
