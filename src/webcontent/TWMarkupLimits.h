// What outside markup may hold by the time a parser sees it. Every page the program converts comes
// from outside, and the parsers behind the conversion are not safe on everything a page can hold:
// libxml2's HTML parser compares each attribute of a start tag with all the ones before it and scans
// its whole stack of open elements for every end tag it cannot match (both quadratic), and a
// reference to a character XML forbids ("&#0;", "&#1;") becomes a NUL inside an attribute value,
// which cuts the value there. tidy-html5 recurses once per nesting level (a deep page overflows the
// stack) and is quadratic in nesting depth and in the length of attribute names.
//
// These helpers bound what the parsers are handed; the reader and the repair stage apply them to
// every text they take in.
#pragma once

#include <QByteArray>
#include <QString>

class TWMarkupLimits
{
public:
    // Most attributes one start tag may carry; libxml2 splits a name longer than 100 characters
    // into one attribute per 100, so a long name counts as several.
    static constexpr int kMaxAttributesPerTag = 100;
    // Deepest nesting handed to libxml2's HTML parser and to tidy.
    static constexpr int kMaxDepth = 512;
    // Longest element or attribute name tidy may meet in XML input.
    static constexpr int kMaxXMLNameLength = 1024;
    // Longest attribute value, as written with its references, that an XML parser accepts without
    // its "huge" switch (libxml2 refuses a longer one, and with it the whole note).
    static constexpr qsizetype kMaxAttributeValueLength = 10'000'000;

    // Whether XML 1.0 permits the character in a document.
    static bool isXMLCharacter(char32_t c)
    {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
               (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    }

    // UTF-8 HTML made safe for libxml2's HTML parser: characters XML forbids are removed, written out
    // or as numeric references (read the way libxml2 reads them: digits up to the first non-digit,
    // the semicolon optional); a "<?" that cannot start a processing instruction (no name follows)
    // is removed, as libxml2 does, but only after looking ahead for the next ">" from every one of
    // them, which is quadratic (120,000 of them took 20 s); a "</" that no name follows becomes
    // "&lt;/", text, where libxml2 would drop it after the same look-ahead (64,000 took 6 s), except
    // in script and style text, which libxml2 reads without looking ahead and which stays as
    // written; and no start tag keeps more than kMaxAttributesPerTag attributes: the rest of the
    // tag goes, so they never show as text. Answers the input itself (no copy) when nothing had to
    // change.
    static QByteArray boundedHTML(const QByteArray &utf8);

    // The steps of boundedHTML() on their own.
    static QByteArray withoutForbiddenCharacters(const QByteArray &utf8);
    static QByteArray withoutBrokenProcessingInstructions(const QByteArray &utf8);
    static QByteArray withNamelessEndTagsAsText(const QByteArray &utf8);
    // Markup libxml2 reads otherwise than a browser, written so that it reads the same: "<!-->" and
    // "<!--->" (empty comments; libxml2 read on to the next "-->"), "<!" that starts no comment and
    // no document type (a comment up to the next ">"; libxml2 showed it as text), table tags inside
    // a select (a browser ignores them; libxml2 then ignored the select's end, and the rest of the
    // page stayed in it), an option or optgroup outside a select (text in a block of its own, as a
    // div) and a frameset after the body's content (a browser ignores its tags and shows what it
    // holds). Script, style, title and textarea text and tags' attributes are left as written.
    static QByteArray withMarkupReadAsBrowsersRead(const QByteArray &utf8);
    static QByteArray withBoundedAttributes(const QByteArray &utf8, int maxAttributes = kMaxAttributesPerTag);

    // boundedHTML() for bytes in the named character set (a null name lets the parser detect it).
    // Only UTF-8 has every step; other sets whose markup is ASCII get those that read nothing but
    // ASCII markup, and UTF-16 or UTF-32 (named, or marked in the first bytes when no set is named)
    // comes back as it is.
    static QByteArray boundedHTML(const QByteArray &bytes, const QString &encoding);
    // Whether the markup of bytes in that set is written in ASCII bytes, as the scans here read it.
    static bool writesMarkupInASCII(const QByteArray &bytes, const QString &encoding);

    // The text without the characters XML forbids (a lone surrogate among them).
    static QString withoutForbiddenCharacters(const QString &text);

    // Why tidy must not be handed this XML (nested deeper than kMaxDepth, a name longer than
    // kMaxXMLNameLength, more than kMaxAttributesPerTag attributes on one tag); empty when it may.
    // Elements are counted as open until an end tag of the same name closes the innermost one, so
    // the depth is never below the one tidy would build.
    static QString complaintAboutXML(const QByteArray &utf8);
};
