// Rewrites a page as plain, balanced HTML before tidy repairs it. tidy is not safe on hostile input
// (it recurses once per nesting level, is quadratic in depth and in attribute-name length, and a
// few malformed tags make it loop forever), so it is only ever handed what libxml2's HTML parser
// made of the page: every element closed, names of at most 100 plain characters, at most
// TWMarkupLimits::kMaxAttributesPerTag attributes per element, and nesting no deeper than
// TWMarkupLimits::kMaxDepth, and no tag anywhere but where libxml2 saw one (script and style text
// has a space after any "<" that could open markup). Below that depth elements give up their tags
// but keep their text, except that one element whose content the conversions drop (script, form,
// ...) keeps its tags there, so that what it holds still vanishes with it. tidy repeats the inline
// elements open around a block inside it, so only a few may be open at once (kMaxRepeatedInline);
// beyond them inline elements lose their tags and keep their text. As in browsers, the parts
// of a table (rows, cells, sections) lose their tags outside a table (cells outside a row): tidy
// loops forever repairing some of them, "<tr><object><table><dd></dd></table></object></tr>" for one.
#pragma once

#include "webcontent/TWHTMLEventReader.h"

#include <string>
#include <utility>
#include <vector>

class TWHTMLNormaliser : public TWHTMLEventSink
{
public:
    // Most inline elements tidy would repeat inside each block below them (see startElement()).
    static constexpr int kMaxRepeatedInline = 8;

    // The page as balanced UTF-8 HTML; empty for an empty page.
    static QByteArray normalisedHTML(const QByteArray &utf8);

    void startElement(const char *name, const char *const *attributes) override;
    void endElement(const char *name) override;
    void characters(const char *text, qsizetype length) override;
    void comment(const char *text) override;
    void documentType(const char *name, const char *publicId, const char *systemId) override;

private:
    struct Open
    {
        bool written;   // its tags are in the output
        bool rawText;   // script or style: its text is written as it came
        bool vanishing; // written below the depth limit because its content is dropped anyway
        bool isVoid;    // libxml2 ends it at once: written self-closed, adds no depth
        char table;     // 't' a written table, 'r' a written row, 0 anything else
        bool repeated;  // counted among the inline elements tidy repeats in blocks
    };

    // Whether an inline element may keep its tags, counting it if so.
    bool takeRepeatedInline(const char *name);
    void releaseRepeatedInline(const char *name);

    // Whether a part of a table (row, cell, section, caption, column) may keep its tags here.
    bool tablePartFits(const char *name) const;

    QByteArray m_output;
    std::vector<Open> m_open;
    std::vector<int> m_tables; // for each written table still open, how many of its rows are open
    // Open written inline elements by name, and how many of them tidy keeps on its stack (one per
    // name, every font).
    std::vector<std::pair<std::string, int>> m_inlineNames;
    int m_repeatedInline = 0;
    int m_writtenDepth = 0;
    bool m_vanishingBelowLimit = false;
    bool m_sawElement = false;
};
