#include "webcontent/TWMarkupLimits.h"

#include <libxml/HTMLparser.h>

#include <gtest/gtest.h>

namespace {

TEST(MarkupLimits, ForbiddenCharactersAndReferencesGo)
{
    const struct
    {
        QByteArray input;
        QByteArray expected;
    } cases[] = {
        {"a&#0;b", "ab"},
        {"a&#1;b&#x1F;c&#X0b;d", "abcd"},
        {"<p title=\"a&#0;b\">", "<p title=\"ab\">"},
        {"&#55357;&#xD83D;&#56832;", ""},
        {"&#x110000;&#99999999999999;&#xFFFE;&#65535;", ""},
        {"no digits &#; &#x; &#y", "no digits   y"}, // libxml2 reads these as 0
        {"kept: &#65;&#x42;&#9;&#10;&#xD;&#x10FFFF;&amp;&#128512",
         "kept: &#65;&#x42;&#9;&#10;&#xD;&#x10FFFF;&amp;&#128512"},
        {QByteArray("raw\0nul\x01\x08\x0b\x0c\x1f", 13), "rawnul"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {"\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "\xef\xbf\xbd"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TWMarkupLimits::withoutForbiddenCharacters(c.input), c.expected) << c.input.toStdString();

    const QString text = QStringLiteral("a\u0001b") + QChar(0xD800) + QStringLiteral("c\U0001F600\uFFFEd");
    EXPECT_EQ(TWMarkupLimits::withoutForbiddenCharacters(text), QStringLiteral("abc\U0001F600d"));
}

TEST(MarkupLimits, ABrokenProcessingInstructionGoesAsLibxml2WouldDropIt)
{
    EXPECT_EQ(TWMarkupLimits::boundedHTML("<p>a<? x>b<?>c<?1d<?php echo 1 ?>e<?_f?><?"),
              QByteArray("<p>a x>b>c1d<?php echo 1 ?>e<?_f?>"));
}

// libxml2 drops a "</" that no name follows, after looking ahead for ">" from it: it stays text.
TEST(MarkupLimits, AnEndTagWithoutANameIsText)
{
    const struct
    {
        QByteArray input;
        QByteArray expected;
    } cases[] = {
        {"<p>a </ b </1 <//c </>d</p>", "<p>a &lt;/ b &lt;/1 &lt;//c &lt;/>d</p>"},
        {"<p title=\"x</ y\">z</", "<p title=\"x&lt;/ y\">z&lt;/"},
        {"</p></_a></:b></.c></P>", "</p></_a></:b></.c></P>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TWMarkupLimits::boundedHTML(c.input), c.expected) << c.input.toStdString();
}

// Markup libxml2 reads otherwise than a browser is written so that libxml2 reads it as a browser does.
TEST(MarkupLimits, MarkupReadsAsABrowserReadsIt)
{
    const struct
    {
        const char *name;
        QByteArray input;
        QByteArray expected;
    } cases[] = {
        {"empty comments", "<p>a<!--->five</p><!-->six", "<p>a<!---->five</p><!---->six"},
        {"a comment holding an empty one ends at it", "<!-- a <!--> b -->c", "<!-- a <!--> b -->c"},
        {"bogus comments", "<!x>a<!>b<![CDATA[c]]>d<!-e>", "<!--x-->a<!---->b<!--[CDATA[c]]-->d<!---e-->"},
        {"a bogus comment to the end", "a<!x", "a<!--x-->"},
        {"document types", "<!DOCTYPE html><!doctype html>", "<!DOCTYPE html><!doctype html>"},
        {"script, style, title and textarea text stay",
         "<script>a<!-->b<select><table></script><style><!x></style><title><!x></title><textarea><!x></"
         "textarea>",
         "<script>a<!-->b<select><table></script><style><!x></style><title><!x></title><textarea><!x></"
         "textarea>"},
        {"table tags in a select", "<select><option>x<table>b</select><p>c",
         "<select><option>xb</select><p>c"},
        {"a quoted \">\" in a dropped tag", "<select><tr><td class=\"a>b\">x</td></tr></select>",
         "<select>x</select>"},
        {"a textarea ends the select", "<select><textarea>t</textarea><table>",
         "<select><textarea>t</textarea><table>"},
        {"table tags elsewhere", "<table><tr><td>x</td></tr></table>", "<table><tr><td>x</td></tr></table>"},
        {"options outside a select", "<p>a</p><optgroup label=\"l\">b</optgroup><OPTION>c</OPTION>",
         "<p>a</p><div label=\"l\">b</div><div>c</div>"},
        {"options in a select or a list",
         "<select><optgroup><option>x</optgroup></select><datalist><option>y</datalist>",
         "<select><optgroup><option>x</optgroup></select><datalist><option>y</datalist>"},
        {"a frameset after the body's content", "<p>a</p><frameset rows=\"*\"><p>b</p></frameset>",
         "<p>a</p><p>b</p>"},
        {"a frameset page",
         "<!DOCTYPE html>\n<html><head><title>t</title><style>p{}</style></head>\n<frameset><frame "
         "src=\"a\"></frameset>",
         "<!DOCTYPE html>\n<html><head><title>t</title><style>p{}</style></head>\n<frameset><frame "
         "src=\"a\"></frameset>"},
        {"a frameset page with a byte-order mark", "\xEF\xBB\xBF<html><frameset><frame src=\"a\"></frameset>",
         "\xEF\xBB\xBF<html><frameset><frame src=\"a\"></frameset>"},
        {"table tags in a select in a table end it",
         "<table><tr><td><select><option>x</td><td>y</td></tr></table>",
         "<table><tr><td><select><option>x</select></td><td>y</td></tr></table>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TWMarkupLimits::withMarkupReadAsBrowsersRead(c.input).toStdString(),
                  c.expected.toStdString())
            << c.name;
}

TEST(MarkupLimits, InputThatNeedsNothingIsNotCopied)
{
    const QByteArray page("<p class=\"x\" title='&#65;'>caf\xc3\xa9 &amp; more</p>");
    EXPECT_EQ(TWMarkupLimits::boundedHTML(page).constData(), page.constData());
    const QString text = QStringLiteral("plain \U0001F600 text");
    EXPECT_EQ(TWMarkupLimits::withoutForbiddenCharacters(text).constData(), text.constData());
}

// The most attributes libxml2 puts on any start tag of the page.
int mostAttributes(const QByteArray &html)
{
    static int most;
    most = 0;
    htmlSAXHandler sax = {};
    sax.startElement = [](void *, const xmlChar *, const xmlChar **atts) {
        int count = 0;
        for (; atts && atts[2 * count]; ++count) {
        }
        most = std::max(most, count);
    };
    sax.initialized = XML_SAX2_MAGIC;
    htmlParserCtxtPtr ctxt =
        htmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    htmlCtxtUseOptions(ctxt,
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    htmlParseChunk(ctxt, html.constData(), int(html.size()), 1);
    if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    htmlFreeParserCtxt(ctxt);
    return most;
}

TEST(MarkupLimits, NoTagKeepsMoreAttributesWhereverItStarts)
{
    // Each page hides a tag of six attributes where a scanner that guessed the parser's state
    // could miss it; with a limit of three, libxml2 must see no tag with more.
    const QByteArray six = "<b x1 x2 x3 x4 x5 x6>";
    const QByteArray pages[] = {
        "<p a b c d e f>x</p>",
        "<p " + QByteArray(500, 'a') + ">x</p>", // libxml2 makes a name of every 100 characters
        "<" + QByteArray(450, 'b') + ">x",
        "<!-- <a title=\" -->" + six + "\"",
        "<script>'<a title=\"'</script>" + six + "\"",
        "<!DOCTYPE x \"<a title=\">" + six + "\"",
        "<?x <a title=\">" + six + "\"",
        "<p a=\"" + six + "\" h i j k>",
        "<p =x a b c d e>",
        "<p a/b c d e f>",
        "</ b a b c d e>z" + six,
        "<p a=<b c d e f g>",
        "<p a='x' b=\"y\" c=z d e f/>",
    };
    for (const QByteArray &page : pages) {
        const QByteArray bounded = TWMarkupLimits::withBoundedAttributes(page, 3);
        EXPECT_LE(mostAttributes(bounded), 3) << page.toStdString() << "\n  became " << bounded.toStdString();
    }
    // What is past the limit goes with the rest of its tag, never left as text, but a "tag" that
    // sits in a comment or a script does not take the comment's or the script's end with it.
    const struct
    {
        QByteArray page;
        QByteArray bounded;
    } dropped[] = {
        {"<p a b c d=\"1\" e='>'>x</p>", "<p a b c >x</p>"},
        {"<p a b c d e", "<p a b c "},
        {"<!-- <a a b c d e --><p>x</p>", "<!-- <a a b c --><p>x</p>"},
        {"<script>'<a a b c d e</script><p>x</p>", "<script>'<a a b c ></script><p>x</p>"},
    };
    for (const auto &d : dropped)
        EXPECT_EQ(TWMarkupLimits::withBoundedAttributes(d.page, 3), d.bounded) << d.page.toStdString();
    // A tag within the limit is left as it is.
    const QByteArray fine = "<a href=\"x>y\" title='t' class=c>link</a>";
    EXPECT_EQ(TWMarkupLimits::withBoundedAttributes(fine, 3), fine);
}

// The document classes bound bytes in any set whose markup is ASCII; a stray NUL does not make a
// page UTF-16 (libxml2 reads on past it), so it must not let a page of many attributes through.
TEST(MarkupLimits, BytesWithAStrayNulAreBoundedToo)
{
    QByteArray tag = "<p";
    for (int i = 0; i < 150; ++i)
        tag += " a" + QByteArray::number(i) + "=x";
    tag += ">x</p>";
    const QByteArray nul(1, '\0');
    const struct
    {
        QByteArray page;
        QString encoding;
    } cases[] = {
        {nul + tag, QStringLiteral("utf8")},
        {"<p>a" + nul + "b</p>" + tag, QString()},
        {nul + tag, QStringLiteral("windows-1252")},
    };
    for (const auto &c : cases) {
        EXPECT_LE(mostAttributes(TWMarkupLimits::boundedHTML(c.page, c.encoding)),
                  TWMarkupLimits::kMaxAttributesPerTag)
            << c.encoding.toStdString();
    }
    // UTF-16 and UTF-32, named or marked, come back as they are.
    const QString text = QString::fromLatin1(tag);
    const QByteArray utf16le =
        QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    EXPECT_EQ(TWMarkupLimits::boundedHTML(utf16le, QString()), utf16le);
    EXPECT_EQ(TWMarkupLimits::boundedHTML(utf16le.mid(2), QStringLiteral("UTF-16LE")), utf16le.mid(2));
}

TEST(MarkupLimits, XMLThatTidyMustNotSee)
{
    const QByteArray deep = QByteArray("<a>").repeated(TWMarkupLimits::kMaxDepth + 1);
    const QByteArray unmatched = QByteArray("<a></b>").repeated(TWMarkupLimits::kMaxDepth + 1);
    QByteArray attributes = "<a";
    for (int i = 0; i <= TWMarkupLimits::kMaxAttributesPerTag; ++i)
        attributes += " a" + QByteArray::number(i) + "='1'";
    attributes += "/>";
    const struct
    {
        QByteArray xml;
        const char *complaint; // empty when tidy may see it
    } cases[] = {
        {deep, "elements are nested deeper than 512"},
        {unmatched, "elements are nested deeper than 512"},
        {"<a " + QByteArray(TWMarkupLimits::kMaxXMLNameLength + 1, 'n') + "='1'/>",
         "a name is longer than 1024 characters"},
        {attributes, "a tag has more than 100 attributes"},
        {QByteArray("<a><b/></a>").repeated(2000) +
             "<!-- <x> --><![CDATA[<y>]]><?pi <z>?><c d='<e>' f=\"/>\"/>",
         ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TWMarkupLimits::complaintAboutXML(c.xml), QString::fromLatin1(c.complaint))
            << c.xml.left(80).toStdString();
}

} // namespace
