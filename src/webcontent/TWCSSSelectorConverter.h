// Turns a CSS selector into an XPath expression relative to the context node, for queryWithCSS.
//
// Supported: type selectors and "*", "#id", ".class", "[attr]" and "[attr=value]" (value bare or
// quoted), the descendant (whitespace) and child (">") combinators, and groups (","). Anything else
// (pseudo-classes, sibling combinators, other attribute operators, escapes, namespaces) is refused
// with an error rather than guessed at, so a query never silently selects the wrong nodes.
#pragma once

#include "platform/Error.h"

#include <QString>

class TWCSSSelectorConverter
{
public:
    static inline const QString kErrorDomain = QStringLiteral("TWCSSSelectorConverter");

    TWCSSSelectorConverter() = default;

    // The XPath text for the selector ("div > p.note" gives ".//div/p[contains(concat(' ',
    // normalize-space(@class), ' '), ' note ')]"), or a null string with `error` (when given) set
    // to an error whose localized description says what could not be converted and where.
    QString xpathFromCSS(const QString &selector, platform::Error *error = nullptr) const;
};
