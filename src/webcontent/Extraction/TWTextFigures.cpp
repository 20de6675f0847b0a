#include "TWTextFigures.h"

#include "TWSubtreeWalk.h"

#include "webcontent/TWXMLNode.h"

#include <QChar>

namespace twextraction {

bool isNamed(const xmlNode *element, const char *name)
{
    return element->type == XML_ELEMENT_NODE && !element->ns &&
           xmlStrEqual(element->name, reinterpret_cast<const xmlChar *>(name));
}

} // namespace twextraction

bool TWTextFigures::isSpace(char32_t c)
{
    // QString::trimmed's class: the Unicode separators, tab to carriage return and next line.
    return QChar::isSpace(c);
}

float TWTextFigures::linkDensity() const
{
    const qint64 trimmed = trimmedLength();
    return trimmed == 0 ? 0.0f : float(linkLength) / float(trimmed);
}

void TWTextFigures::append(const TWTextFigures &next)
{
    if (isBlank())
        leadingSpaces = length + next.leadingSpaces;
    trailingSpaces = next.isBlank() ? trailingSpaces + next.length : next.trailingSpaces;
    length += next.length;
    separators += next.separators;
    linkLength += next.linkLength;
}

void TWTextFigures::appendElement(const xmlNode *element, const TWTextFigures &figures)
{
    append(figures);
    // Only a link leads away from the text: an anchor without a target (a named place in the page,
    // around a heading) is text like any other.
    if (twextraction::isNamed(element, "a") && xmlHasProp(element, reinterpret_cast<const xmlChar *>("href")))
        linkLength += figures.length;
}

TWTextFigures TWTextFigures::ofUtf8(const xmlChar *text)
{
    // Decodes by hand: libxml2 hands out valid UTF-8, and this runs over every text node of a page.
    TWTextFigures figures;
    bool seenNonSpace = false;
    for (const xmlChar *p = text; *p;) {
        char32_t c = *p;
        int extra = 0;
        if (c >= 0xF0) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            extra = 1;
        }
        ++p;
        for (; extra > 0 && (*p & 0xC0) == 0x80; --extra, ++p)
            c = (c << 6) | (*p & 0x3F);
        const int units = c > 0xFFFF ? 2 : 1;
        figures.length += units;
        if (isSeparator(c))
            ++figures.separators;
        if (isSpace(c)) {
            if (!seenNonSpace)
                figures.leadingSpaces += units;
            figures.trailingSpaces += units;
        } else {
            seenNonSpace = true;
            figures.trailingSpaces = 0;
        }
    }
    return figures;
}

TWTextFigures TWTextFigures::ofNode(xmlNodePtr node)
{
    if (!node)
        return {};
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE)
        return node->content ? ofUtf8(node->content) : TWTextFigures();
    return twextraction::foldSubtree<TWTextFigures>(
        node, twextraction::addTextNode, [](xmlNodePtr element, TWTextFigures &own, TWTextFigures *parent) {
            if (parent)
                parent->appendElement(element, own);
        });
}

TWTextFigures TWTextFigures::ofNode(const TWXMLNode &node)
{
    return ofNode(node.node());
}
