// Figures of an element's text (what TWXMLNode::text() gives) that the scoring rules use, summed over
// the subtree in one walk instead of read from the text itself: its length, the white space at its
// ends (so the trimmed length is known), its separator characters and the text length of the links
// below it. Lengths count UTF-16 units, as QString does.
#pragma once

#include <libxml/tree.h>

#include <QtGlobal>

class TWXMLNode;

struct TWTextFigures
{
    qint64 length = 0;
    qint64 leadingSpaces = 0;  // white space and line breaks before the first other character
    qint64 trailingSpaces = 0; // and after the last one
    qint64 separators = 0;     // characters that split text for the comma count
    // The summed text lengths of the links (elements named "a" with an "href") below the element,
    // the element itself not included; a link inside a link counts once for each.
    qint64 linkLength = 0;

    bool isBlank() const { return leadingSpaces == length; }
    qint64 trimmedLength() const { return isBlank() ? 0 : length - leadingSpaces - trailingSpaces; }
    // Link text per character of trimmed text; 0 for blank text.
    float linkDensity() const;
    // The comma count of the text: its separators plus one.
    qint64 commaCount() const { return separators + 1; }

    // The figures of this text followed by `next`.
    void append(const TWTextFigures &next);
    // Adds the figures of a child element to its parent's.
    void appendElement(const xmlNode *element, const TWTextFigures &figures);

    static TWTextFigures ofUtf8(const xmlChar *text);
    // The figures of a node's text, summed over its subtree.
    static TWTextFigures ofNode(xmlNodePtr node);
    static TWTextFigures ofNode(const TWXMLNode &node);

    // The characters the comma count splits at: comma, ideographic comma and full stop, full stop,
    // fullwidth comma.
    static bool isSeparator(char32_t c)
    {
        return c == 0x2C || c == 0x3001 || c == 0x3002 || c == 0x2E || c == 0xFF0C;
    }
    // The white-space-and-line-break class that trimming removes.
    static bool isSpace(char32_t c);
};

namespace twextraction {

// Whether an element has the local name `name` and no namespace, as an XPath name test asks.
bool isNamed(const xmlNode *element, const char *name);

// Folds a text or CDATA node into its parent's figures; other kinds of node carry no text.
inline void addTextNode(const xmlNode *node, TWTextFigures &parent)
{
    if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content)
        parent.append(TWTextFigures::ofUtf8(node->content));
}

} // namespace twextraction
