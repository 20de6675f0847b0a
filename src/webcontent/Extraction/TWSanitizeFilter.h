// Last filter of article extraction: removes headings that look like furniture, forms and embedded
// objects, and blocks (tables, lists, divs) that look like page furniture rather than text; then puts
// every element outside a whitelist under a neutral name and strips attributes outside another.
#pragma once

#include "webcontent/Extraction/TWArticleCandidate.h"
#include "webcontent/Extraction/TWExtractionFilter.h"

#include <QSet>
#include <QStringList>

class TWSanitizeFilter : public TWExtractionFilter
{
public:
    static inline const QString kErrorDomain = QStringLiteral("TWSanitizeFilter");

    // p, div, span, a, br, ul, ol, li, h1-h6, blockquote, hr, b, pre, code.
    static const QStringList &defaultWhitelistTags();
    // src, href, height, width.
    static const QStringList &defaultWhitelistAttributes();
    // Elements renamed to div rather than span when they are not whitelisted.
    static const QSet<QString> &blockElementNames();

    TWSanitizeFilter() : TWSanitizeFilter(defaultWhitelistTags(), defaultWhitelistAttributes()) {}
    explicit TWSanitizeFilter(const QStringList &whitelistTags)
        : TWSanitizeFilter(whitelistTags, defaultWhitelistAttributes())
    {
    }
    TWSanitizeFilter(const QStringList &whitelistTags, const QStringList &keepAttributes);
    static std::shared_ptr<TWSanitizeFilter> filter() { return std::make_shared<TWSanitizeFilter>(); }
    static std::shared_ptr<TWSanitizeFilter> filterWithWhilelistTags(const QStringList &tags)
    {
        return std::make_shared<TWSanitizeFilter>(tags);
    }
    static std::shared_ptr<TWSanitizeFilter> filterWithWhilelistTags(const QStringList &tags,
                                                                     const QStringList &keepAttributes)
    {
        return std::make_shared<TWSanitizeFilter>(tags, keepAttributes);
    }

    const QSet<QString> &whitelistTags() const { return m_whitelistTags; }
    void setWhitelistTags(const QSet<QString> &tags) { m_whitelistTags = tags; }
    const QSet<QString> &keepAttributes() const { return m_keepAttributes; }
    void setKeepAttributes(const QSet<QString> &attributes) { m_keepAttributes = attributes; }
    // Blocks with less trimmed text than this (and no image) are removed.
    quint64 minimumTextLength() const { return m_minimumTextLength; }
    void setMinimumTextLength(quint64 length) { m_minimumTextLength = length; }

    // Fails with "article is NULL" without article; answers whether anything changed.
    bool process(TWExtractionDocument &document, platform::Error *error) override;

    // Judges each element the XPath matches below `element` (the element itself included when
    // matched), deepest first, and removes those that look like furniture. Answers whether it removed any.
    bool heuristicallyCleanWithElement(const TWXMLNode &element, const TWArticleCandidates &candidates,
                                       const QString &xpath);
    // Renames every element below `element` that is not whitelisted and drops the attributes not kept.
    bool stripeAttributes(const TWXMLNode &element);

private:
    bool removeFurnitureHeadings(const TWXMLNode &element);

    QSet<QString> m_whitelistTags;
    QSet<QString> m_keepAttributes;
    quint64 m_minimumTextLength = 25;
};
