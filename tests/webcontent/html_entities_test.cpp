/*
 * Checks the HTML entity helpers in both directions. Escaping turns markup characters and
 * characters with a table row into named entities, other units above 255 into decimal references,
 * and a line separator into a break. Unescaping decodes named and numeric references in a single
 * pass and leaves anything malformed or out of range as written. The two tables are checked for
 * their size, for the names they leave out and for every name escaping back to itself, and a mixed
 * text must survive a round trip.
 */
#include "webcontent/TWHTMLEntities.h"

#include <gtest/gtest.h>

namespace {

// Shared by both directions: in Unescaping, input is the escaped text and escaped is the decoded
// result expected.
struct EscapeCase
{
    const char *what;
    QString input;
    QString escaped;
};

// A character up to 255 without a row stays raw, as the soft hyphen does, while a unit above 255
// without one becomes a decimal reference: U+4E2D gives &#20013;. A valid surrogate pair gives one
// reference (U+1F600 is 128512), but a lone surrogate is written by its own unit, 0xD83D as
// &#55357;.
TEST(HTMLEntities, Escaping)
{
    const EscapeCase cases[] = {
        {"markup characters", QStringLiteral("<&"), QStringLiteral("&lt;&amp;")},
        {"quotes", QStringLiteral("'\"x>"), QStringLiteral("&apos;&quot;x&gt;")},
        {"plain text and newline kept", QStringLiteral("a1 \n"), QStringLiteral("a1 \n")},
        {"empty", QStringLiteral(""), QStringLiteral("")},
        {"tab kept", QStringLiteral("\t"), QStringLiteral("\t")},
        {"soft hyphen has no row", QString(QChar(0x00AD)), QString(QChar(0x00AD))},
        {"latin-1 with a row", QString(QChar(0x00E9)), QStringLiteral("&eacute;")},
        {"no-break space", QString(QChar(0x00A0)), QStringLiteral("&nbsp;")},
        {"euro", QString(QChar(0x20AC)), QStringLiteral("&euro;")},
        {"em dash", QString(QChar(0x2014)), QStringLiteral("&mdash;")},
        {"right single quote", QString(QChar(0x2019)), QStringLiteral("&rsquo;")},
        {"greek capital and small differ", QString(QChar(0x0391)) + QChar(0x03B1), QStringLiteral("&Alpha;&alpha;")},
        {"line separator becomes a break", QString(QChar(0x2028)), QStringLiteral("<br />")},
        {"paragraph separator has no row", QString(QChar(0x2029)), QStringLiteral("&#8233;")},
        {"lang is U+27E8", QString(QChar(0x27E8)), QStringLiteral("&lang;")},
        {"rang is U+27E9", QString(QChar(0x27E9)), QStringLiteral("&rang;")},
        {"old angle bracket is numeric", QString(QChar(0x2329)), QStringLiteral("&#9001;")},
        {"zero-width joiner has no row", QString(QChar(0x200D)), QStringLiteral("&#8205;")},
        {"surrogate pair is one reference", QString::fromUtf8("\xF0\x9F\x98\x80"), QStringLiteral("&#128512;")},
        {"lone high surrogate at the end", QStringLiteral("a") + QChar(0xD83D), QStringLiteral("a&#55357;")},
        {"high surrogate before a letter", QString(QChar(0xD83D)) + u'b', QStringLiteral("&#55357;b")},
        {"other unit above 255", QString(QChar(0x4E2D)), QStringLiteral("&#20013;")},
    };
    for (const EscapeCase &c : cases)
        EXPECT_EQ(stringByAddingHTMLEntities(c.input), c.escaped) << c.what;
}

TEST(HTMLEntities, TablesHaveTheirRows)
{
    const auto &escape = htmlEntityEscapeTable();
    const auto &unescape = htmlEntityUnescapeTable();
    // The escape table holds one row more than there are names to unescape.
    EXPECT_EQ(escape.size(), 249);
    EXPECT_EQ(unescape.size(), 248);
    // Because these names are missing, the soft hyphen escapes raw and the zero-width joiner
    // numerically in the cases above.
    for (const char *dropped : {"shy", "zwnj", "zwj", "lrm", "rlm"})
        EXPECT_FALSE(unescape.contains(QLatin1String(dropped))) << dropped;
    EXPECT_EQ(unescape.value(QStringLiteral("apos")), QChar(u'\''));
    EXPECT_EQ(unescape.value(QStringLiteral("lang")), QChar(0x27E8));
    // Names are case-sensitive: only the lower-case amp has a row.
    EXPECT_FALSE(unescape.contains(QStringLiteral("AMP")));
    // Every entity row escapes back to its own name.
    for (auto it = unescape.cbegin(); it != unescape.cend(); ++it)
        EXPECT_EQ(escape.value(it.value().unicode()), u'&' + it.key() + u';') << it.key().toStdString();
}

// One pass only: &amp;lt; becomes &lt; and is not decoded again. References to 0, to a surrogate
// or to anything past U+10FFFF (1114112 is 0x110000) stay as written, and so does a reference with
// too many digits, even though its value, 65, is valid.
TEST(HTMLEntities, Unescaping)
{
    const EscapeCase cases[] = {
        {"one pass only", QStringLiteral("&amp;lt;"), QStringLiteral("&lt;")},
        {"decimal reference", QStringLiteral("&#65;"), QStringLiteral("A")},
        {"hexadecimal reference", QStringLiteral("&#x41;&#X42;"), QStringLiteral("AB")},
        {"reference beyond the BMP", QStringLiteral("&#128512;"), QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"named entities", QStringLiteral("a &lt;b&gt; &eacute;&apos;"), QString::fromUtf8("a <b> \xC3\xA9'")},
        {"unknown name unchanged", QStringLiteral("&nosuch;"), QStringLiteral("&nosuch;")},
        {"names are case-sensitive", QStringLiteral("&AMP;"), QStringLiteral("&AMP;")},
        {"no semicolon after the ampersand", QStringLiteral("x&y"), QStringLiteral("x&y")},
        {"ampersand right before semicolon kept", QStringLiteral("a&;b"), QStringLiteral("a&;b")},
        {"ampersand at the end kept", QStringLiteral("a&"), QStringLiteral("a&")},
        {"not a number", QStringLiteral("&#x;&#12a;&#;"), QStringLiteral("&#x;&#12a;&#;")},
        {"no such code point", QStringLiteral("&#0;&#xD800;&#1114112;"), QStringLiteral("&#0;&#xD800;&#1114112;")},
        {"longer than a reference", QStringLiteral("&#000000065;"), QStringLiteral("&#000000065;")},
    };
    for (const EscapeCase &c : cases)
        EXPECT_EQ(stringByReplacingHTMLEntities(c.input), c.escaped) << c.what;
}

// The text mixes markup characters, characters with rows, one without (U+4E2D) and an astral
// character, so every kind of escape must decode back.
TEST(HTMLEntities, EscapedTextUnescapesToItself)
{
    const QString text = QStringLiteral("Tom & \"Jerry\" <3 caf") + QChar(0x00E9) + QChar(0x2014) + QChar(0x4E2D)
                         + QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(stringByReplacingHTMLEntities(stringByAddingHTMLEntities(text)), text);
}

} // namespace
