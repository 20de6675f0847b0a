/*
 * Claims the tags of the filtered elements plus body, html, label and title, and writes nothing
 * for their start or end tags.
 */
#include "webcontent/TWRejectedTagHandler.h"

#include "webcontent/TWFilteredTagHandler.h"

TWRejectedTagHandler::TWRejectedTagHandler(const QVariantMap &options) : TWDefaultTagHandler(options) {}

const QSet<QString> &TWRejectedTagHandler::rejectedElements()
{
    // Built once, on first call, by merging the filtered set with the own names.
    static const QSet<QString> elements = [] {
        QSet<QString> set = TWFilteredTagHandler::filteredElements();
        set.unite(ownElementNames().toSet());
        return set;
    }();
    return elements;
}

const TWNameList &TWRejectedTagHandler::ownElementNames()
{
    static const TWNameList names{"body", "html", "label", "title"};
    return names;
}

bool TWRejectedTagHandler::isRejected(QStringView tag)
{
    return TWFilteredTagHandler::filteredElementNames().contains(tag) || ownElementNames().contains(tag);
}

bool TWRejectedTagHandler::canHandleTag(const QString &tag)
{
    return isRejected(tag);
}

void TWRejectedTagHandler::beginTag(const QString &, const TWTagAttributes &, QString &) {}

void TWRejectedTagHandler::endTag(const QString &, QString &) {}
