// Escaping text for HTML and XHTML markup with named character entities, and the reverse.
//
// Every tag handler escapes text and attribute values with stringByAddingHTMLEntities, and the clip
// pipeline uses it for clip text and addresses in the session page. The tables are built once per
// process, on first use, and only read afterwards, so both operations are safe on any thread.
#pragma once

#include <QChar>
#include <QHash>
#include <QString>

// The text with each UTF-16 unit that has a named entity replaced by "&name;", U+2028 by "<br />",
// every other unit above U+00FF by a decimal character reference (a surrogate pair by one reference
// to its code point), and the rest unchanged.
QString stringByAddingHTMLEntities(const QString &text);
// The same, appended to `output` (no copy of the escaped text).
void appendHTMLEntities(QString &output, QStringView text);

// The text with named entities and decimal ("&#65;") or hexadecimal ("&#x41;") character references
// replaced by their characters, in one pass. Anything that is not a known reference stays as it is.
QString stringByReplacingHTMLEntities(const QString &text);

// The tables behind the two operations: UTF-16 unit to replacement markup, and entity name (without
// "&" and ";", case-sensitive) to its character.
const QHash<char16_t, QString> &htmlEntityEscapeTable();
const QHash<QString, QChar> &htmlEntityUnescapeTable();
