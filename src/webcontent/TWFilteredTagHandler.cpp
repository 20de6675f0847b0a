/*
 * Drops filtered elements, and everything nested in them, by keeping a stack of the skipped tags
 * that are still open. Once a listed element begins, canHandleTag claims every tag until the stack
 * is empty. Nested begins are pushed too, and text is dropped. For <script><b>x</b></script>, the
 * stack grows to two entries, x is discarded, and the two pops bring back normal output.
 */
#include "webcontent/TWFilteredTagHandler.h"

TWFilteredTagHandler::TWFilteredTagHandler(const QVariantMap &options)
    : TWFilteredTagHandler(filteredElementNames(), options)
{
}

TWFilteredTagHandler::TWFilteredTagHandler(const TWNameList &names, const QVariantMap &options)
    : TWDefaultTagHandler(options), m_names(names)
{
}

const TWNameList &TWFilteredTagHandler::filteredElementNames()
{
    // The list is static, so the reference held in m_names stays valid for every handler made by
    // the default constructor.
    static const TWNameList names{
        "applet", "base",  "basefont",  "bgsound", "blink",  "button",   "dir",      "embed",    "fieldset",
        "form",   "frame", "frameset",  "head",    "iframe", "ilayer",   "input",    "isindex",  "layer",
        "legend", "link",  "marquee",   "menu",    "meta",   "noframes", "noscript", "object",   "optgroup",
        "option", "param", "plaintext", "script",  "select", "style",    "template", "textarea", "xml"};
    return names;
}

const TWNameList &TWFilteredTagHandler::unshownElementNames()
{
    static const TWNameList names{"head", "script", "select", "style", "template", "title"};
    return names;
}

const QSet<QString> &TWFilteredTagHandler::filteredElements()
{
    static const QSet<QString> elements = filteredElementNames().toSet();
    return elements;
}

bool TWFilteredTagHandler::canHandleTag(const QString &tag)
{
    return !m_skippedTagStack.isEmpty() || m_names.contains(tag);
}

void TWFilteredTagHandler::beginTag(const QString &tag, const TWTagAttributes &, QString &)
{
    m_skippedTagStack.append(tag);
}

void TWFilteredTagHandler::endTag(const QString &tag, QString &)
{
    // An end tag that does not match the innermost skipped tag leaves the stack unchanged.
    if (!m_skippedTagStack.isEmpty() && m_skippedTagStack.last() == tag)
        m_skippedTagStack.removeLast();
}

void TWFilteredTagHandler::foundCharacters(const QString &text, QString &output)
{
    if (m_skippedTagStack.isEmpty())
        TWDefaultTagHandler::foundCharacters(text, output);
}
