/*
 * Writes the five void elements self-closed: the start tag is written with the last argument set
 * to true, and the end tag writes nothing. Both name lookups are function-local statics, built
 * once on first use and shared by every handler.
 */
#include "webcontent/TWVoidElementTagHandler.h"

TWVoidElementTagHandler::TWVoidElementTagHandler(const QVariantMap &options) : TWDefaultTagHandler(options) {}

const TWNameList &TWVoidElementTagHandler::voidElementNames()
{
    static const TWNameList names{"area", "br", "col", "hr", "img"};
    return names;
}

const QSet<QString> &TWVoidElementTagHandler::voidElements()
{
    // Built from the list, so the set and the list always hold the same names.
    static const QSet<QString> elements = voidElementNames().toSet();
    return elements;
}

bool TWVoidElementTagHandler::canHandleTag(const QString &tag)
{
    return voidElementNames().contains(tag);
}

void TWVoidElementTagHandler::beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output)
{
    writeStartTag(tag, attributes, output, true);
}

// Writes nothing, because the start tag already closed the element.
void TWVoidElementTagHandler::endTag(const QString &, QString &) {}
