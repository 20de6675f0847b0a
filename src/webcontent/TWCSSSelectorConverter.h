// Turns a CSS selector into an XPath expression relative to the context node, for queryWithCSS.
//
// Supported: type selectors and "*", "#id", ".class", "[attr]" and "[attr=value]" (value bare or
// quoted), the descendant (whitespace) and child (">") combinators, and groups (","). Anything else
// (pseudo-classes, sibling combinators, other attribute operators, escapes, namespaces) is refused
// with an error rather than guessed at, so a query never silently selects the wrong nodes.
#pragma once

#include "platform/Error.h"

#include <QList>
#include <QString>

#include <optional>

// A converted selector taken apart: for each selector of the group, its compounds in order, each as
// the XPath step that tests one element ("div[@id='a']") and the combinator that joins it to the
// compound before it. Queries whose chains descend more than once are walked with this form
// (TWCSSSelectorMatcher) instead of being handed to libxml2 as `xpath`.
struct TWCSSSelector
{
    enum class Combinator
    {
        Descendant,
        Child
    };
    struct Compound
    {
        Combinator combinator = Combinator::Descendant; // the first compound's: below the context node
        QString step;
    };
    QList<QList<Compound>> chains;
    QString xpath;

    // Whether a descendant combinator joins two compounds somewhere in the group.
    bool descendsBetweenCompounds() const;
};

class TWCSSSelectorConverter
{
public:
    static inline const QString kErrorDomain = QStringLiteral("TWCSSSelectorConverter");

    TWCSSSelectorConverter() = default;

    // The XPath text for the selector ("div > p.note" gives ".//div/p[contains(concat(' ',
    // normalize-space(@class), ' '), ' note ')]"), or a null string with `error` (when given) set
    // to an error whose localized description says what could not be converted and where.
    QString xpathFromCSS(const QString &selector, platform::Error *error = nullptr) const;
    // The same conversion, kept apart by compound as well; nothing (and `error` set) where
    // xpathFromCSS answers a null string.
    std::optional<TWCSSSelector> selectorFromCSS(const QString &selector,
                                                 platform::Error *error = nullptr) const;
};
