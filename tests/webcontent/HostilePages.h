// Pages built to hurt the parsers behind the conversions, kept as fixtures for the stress test and
// the benchmark. The first three come from an outside check of tidy-html5: it overflowed its stack on
// the deep page, took 12.5 s on the long attribute name and looped forever on the 26-byte page. The
// others hurt libxml2's HTML parser, which compares each attribute of a tag with all the ones before
// it, scans its whole stack for every end tag it cannot match, and looks ahead from every "<?".
#pragma once

#include <QRandomGenerator>
#include <QString>

#include <algorithm>

namespace hostilepages {

inline const char kMarker[] = "end-of-the-page";

inline QString repeated(const char *piece, int times)
{
    return QString::fromLatin1(piece).repeated(times);
}

// 100,000 nested elements, closed (or not) after the marker.
inline QString deeplyNested(const char *element = "div", bool closed = true, int depth = 100000)
{
    const QString open = QStringLiteral("<%1>").arg(QLatin1String(element));
    const QString close = QStringLiteral("</%1>").arg(QLatin1String(element));
    return open.repeated(depth) + QLatin1String(kMarker) + (closed ? close.repeated(depth) : QString());
}

inline QString longAttributeName()
{
    return QStringLiteral("<p %1=\"1\">%2</p>").arg(QString(200000, u'a'), QLatin1String(kMarker));
}

inline QString tidyLoop()
{
    return QStringLiteral("<tbody><video <dd\"</table>");
}

inline QString deepWithUnmatchedEnds()
{
    return repeated("<div>", 100000) + QLatin1String(kMarker) + repeated("</span>", 100000);
}

inline QString manyAttributes()
{
    return QStringLiteral("<p%1>%2</p>").arg(repeated(" a", 150000), QLatin1String(kMarker));
}

// libxml2 looks ahead for ">" from every "<?" that starts no processing instruction.
inline QString brokenProcessingInstructions()
{
    return repeated("<? ", 120000) + QLatin1String(kMarker) + QLatin1Char('>');
}

// libxml2 looks ahead for the next ">" from every "</" that no name follows.
inline QString namelessEndTags(int times = 120000)
{
    return repeated("x </ ", times) + QStringLiteral("<b>%1</b>").arg(QLatin1String(kMarker));
}

// A well-formed page tidy loops on forever (found by the fuzz run in bench/).
inline QString tableRowAroundAnObject()
{
    return QStringLiteral("<tr><object><table><dd></dd></table></object></tr>");
}

// tidy takes the row out of its table with the noframes around it, and then loops forever on the
// definition list in it (found by the fuzz run in bench/).
inline QString tableRowInANoframes()
{
    return QStringLiteral("<table><noframes>f<tr><dl><noframes>") + QLatin1String(kMarker);
}

// tidy repeats every open font element inside each block below them (other inline elements once
// per name): 500 nested fonts around 5,000 paragraphs took 38 s and 490 MB for 43 KB.
inline QString fontsAroundParagraphs()
{
    return repeated("<font>", 500) + repeated("<p>x</p>", 5000) + QLatin1String(kMarker);
}

// With nothing open, libxml2 takes each end tag for the end of the document: every one of them
// costs the reader a fresh parser.
inline QString strayEndTagsFirst()
{
    return repeated("</div> ", 50000) + QLatin1String("<p>") + QLatin1String(kMarker);
}

// A start tag whose one attribute value is `length` "&", written alone.
inline QString ampersandValue(const char *tag, const char *attribute, int length, bool closed = true)
{
    return QStringLiteral("<%1 %2=\"").arg(QLatin1String(tag), QLatin1String(attribute)) +
           QString(length, u'&') + (closed ? QStringLiteral("\">") : QString());
}

// `count` blocks of words after `before`, making a page of about `size` bytes, then the marker.
inline QString blocksUpTo(const QString &before, qsizetype size, qsizetype count)
{
    const qsizetype room = std::max<qsizetype>(0, size - before.size() - qsizetype(sizeof kMarker)) / count;
    const QString block = QStringLiteral("<div>%1</div>")
                              .arg(QStringLiteral("word ").repeated(std::max<qsizetype>(1, (room - 11) / 5)));
    return before + block.repeated(count) + QLatin1String(kMarker);
}

// An inline element left open whose 3.7 MB value is all "&", then ten blocks up to 4.5 MB: tidy
// wrote the element (with a "lang" copy of the value) into every block, 21 copies of the value in a
// note of 388 MB.
inline QString inlineWithLongValueBeforeBlocks(bool valueClosed = true)
{
    return blocksUpTo(ampersandValue("b", "xml:lang", 3700000, valueClosed), 4500000, 10);
}

// One value of 4.5 million "&": 22.5 MB once written, beyond what an XML parser accepts.
inline QString longAttributeValue()
{
    return ampersandValue("p", "title", 4500000) + QStringLiteral("x</p>") + QLatin1String(kMarker);
}

// One start tag of `count` attributes "a0=x a1=x ...".
inline QString numberedAttributes(int count)
{
    QString page = QStringLiteral("<p");
    page.reserve(count * 9 + 64);
    for (int i = 0; i < count; ++i)
        page += QStringLiteral(" a%1=x").arg(i);
    return page + QStringLiteral(">") + QLatin1String(kMarker) + QStringLiteral("</p>");
}

// 400 inline elements left open, eight names over and over (within the nesting the parsers are
// let reach), then small blocks up to `size` bytes: tidy repeated them in every block (a 2 MB page
// cleaned to 17.8 MB).
inline QString unclosedInlineBeforeBlocks(qsizetype size = 2000000)
{
    const QString inlines = repeated("<b><i><u><s><em><strong><span><font>", 50);
    return blocksUpTo(inlines, size, std::max<qsizetype>(1, (size - inlines.size()) / 16));
}

// Pieces of pages of many blocks: the families above and what tidy carries from one block into the
// next (empty blocks, text and inline elements between blocks, list items and terms, pre, tabs and
// carriage returns).
inline QString randomBlockUnit(QRandomGenerator &random)
{
    static const char *const units[] = {
        "<div>word </div>", "<p>x</p>", "<div></div>", "<p></p>", "s", " ", "\n", "\t", "x\ty",
        "<div>a\tb</div>", "\r", "\r\n", "<b>", "<i>", "<font color=red>", "<a href=#>", "<span>", "</b>",
        "</i>", "</font>", "</a>", "</span>", "<li>x", "<ul><li>y</ul>", "<p><a href=#><li>x</p>",
        "<dl><dt><a href=#>t", "<dt>t<b>u", "<dd>d</dd></dl>", "<pre>", "</pre>", "<pre>a\n\tb\n",
        "<table><tr><td>c</td></tr></table>", "<td>c",
        "<h1>h</h1>", "<blockquote>q</blockquote>", "<br>", "<hr>", "<img src=a.png>", "&amp;", "&nbsp;",
        "<!-- c -->", "<center>c</center>", "<ol><li>o</ol>", "<form>f</form>", "<script>s</script>",
        "<div id=a>", "</div>", "<p>", "</p>", "<nobr>n</nobr>", "<textarea>t</textarea>", "<sub>",
        "<section>z</section>", "<address>ad</address>", "<div><div>in</div></div>", "<o:p></o:p>",
        "<b><i><u><s><em><strong><span><font>", "<div id='a'>x", "<font color=\"red\">x", "<a href=\"#\">x",
        "</body></html><html><body>b", "<p>long words and more words of text in a paragraph</p>", "</div>x",
    };
    return QString::fromLatin1(units[random.bounded(int(std::size(units)))]);
}

// A page of `units` such pieces, runs of plain blocks among them, sometimes behind a strict document
// type and inline elements left open, now and then with a style or title in the body.
inline QString randomBlocksPage(QRandomGenerator &random, int units)
{
    QString page;
    if (random.bounded(6) == 0)
        page += QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">");
    if (random.bounded(3) == 0)
        page += repeated("<b><i><font>", 1 + int(random.bounded(6)));
    for (int i = 0; i < units; ++i) {
        // Runs of plain blocks between the rest, where the cuts fall.
        if (random.bounded(3) == 0)
            page += repeated(random.bounded(2) ? "<div>word </div>" : "<p>x</p>", 1 + int(random.bounded(12)));
        else if (random.bounded(1000) == 0)
            page += random.bounded(2) ? QStringLiteral("<style>p{}</style>") : QStringLiteral("<title>t</title>");
        else
            page += randomBlockUnit(random);
    }
    return page;
}

// Pieces of pages of many blocks that tidy reads in ways of its own: elements left open that hold
// text as it stands (pre, textarea, the script-like ones), tables, lists and terms left open,
// elements tidy moves or drops (noscript, template, frameset, head elements), comments and CDATA,
// anchors named twice, repeated documents and bodies, entities and characters outside ASCII.
inline QString randomAwkwardBlockUnit(QRandomGenerator &random)
{
    static const char *const units[] = {
        "<pre>", "<pre>a\n b", "</pre>", "<textarea>", "<textarea>t\n", "</textarea>", "<table>", "<tr>",
        "<td>c", "</table>", "<caption>c", "<ul>", "<li>l", "</ul>", "<ol><li>o", "<dl>", "<dt>t", "<dd>d",
        "</dl>", "<noscript>n", "</noscript>", "<template>t", "</template>", "<frameset><frame src=a>",
        "<noframes>f</noframes>", "<!-- c", "-->", "<!-- <p>x</p> -->", "<![CDATA[ c ]]>", "<![CDATA[ <p>",
        "]]>", "<br>", "<br><br><br><br>", "<div> </div>", "<p>&nbsp;</p>", "<div>\n</div>", "<p>  </p>",
        "&amp;", "&lt;p&gt;", "&#xD800;", "&#128512;", "&bogus;", "&nbsp", "\xc3\xa9", "\xe4\xb8\xad",
        "\xf0\x9f\x98\x80", "<!DOCTYPE html>", "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\">",
        "<html>", "<html lang=fr>", "<body>", "<body bgcolor=red>", "</body>", "</html>",
        "</body></html><html><body>", "text ", "<a name=n1>a</a>", "<a name=n2>", "<a id=n1>i</a>",
        "<p id=n2>p</p>", "<div id=n1>d</div>", "<a href=#n1>h</a>", "<div><div><p>n</p></div></div>",
        "<div><p>", "</p></div>", "<blockquote><div>", "</div></blockquote>", "<center>", "</center>",
        "<font size=+1>", "</font>", "<p align=center>a</p>", "<div style=\"color:red\">s</div>",
        "<span style=\"color:red\">s</span>", "<ins>i</ins>", "<del><p>d</p></del>", "<xmp>x</xmp>",
        "<listing>l</listing>", "<plaintext>", "<iframe src=a></iframe>", "<object><param name=a value=b></object>",
        "<embed src=a>", "<map name=m><area href=#></map>", "<svg><rect/></svg>", "<math><mi>x</mi></math>",
        "<select><option>o</select>", "<button>b</button>", "<input type=text>", "<label>l</label>",
        "<hr>", "<li>stray", "<tr><td>stray</td></tr>", "<h1><p>h</p></h1>", "<p><h2>q</h2></p>", "<q>q</q>",
        "<wbr>", "<nobr>n", "<?php x ?>", "<head><title>t</title></head>", "<address>a",
        "<div lang=de>x</div>", "<p dir=rtl>r</p>", "<a href=#><a href=#>x</a></a>", "<b><p>b</p></b>",
        "<marquee>m</marquee>", "<blink>b</blink>", "<menu><li>m</menu>", "<dir><li>d</dir>",
        "<section><p>s</p></section>", "<article>", "</article>", "<main>m</main>", "<figure><img src=a></figure>",
        "<p>x</p>", "<div>word </div>",
    };
    return QString::fromUtf8(units[random.bounded(int(std::size(units)))]);
}

// A page of `units` such pieces among runs of plain blocks, where the cuts fall.
inline QString randomAwkwardBlocksPage(QRandomGenerator &random, int units)
{
    QString page;
    switch (random.bounded(8)) {
    case 0:
        page += QStringLiteral("<!DOCTYPE html>");
        break;
    case 1:
        page += QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                               "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">");
        break;
    case 2:
        page += QStringLiteral("<html><head><meta charset=\"iso-8859-1\"><title>t</title></head><body>");
        break;
    default:
        break;
    }
    for (int i = 0; i < units; ++i) {
        if (random.bounded(3) == 0)
            page += repeated(random.bounded(2) ? "<div>word </div>" : "<p>x</p>", 1 + int(random.bounded(12)));
        else
            page += randomAwkwardBlockUnit(random);
    }
    return page;
}

// Inline elements left open whose names repeat (with and without attributes, fonts, anchors),
// then runs of small blocks among what changes what tidy holds open: inline start and end tags
// between the blocks and inside them, anchors inside anchors, forms, tables, lists and terms.
inline QString randomRepeatingInlinesPage(QRandomGenerator &random, int units)
{
    static const char *const inlines[] = {
        "<b>", "<i>", "<u>", "<em>", "<strong>", "<s>", "<span>", "<span class=c>", "<font color=red>",
        "<font size=2>", "<a href=#>", "<a name=n>", "<small>", "<code>", "<b class=x>", "<i title=t>", "<sub>",
    };
    static const char *const units_[] = {
        "</b>", "</i>", "</u>", "</em>", "</strong>", "</s>", "</span>", "</font>", "</a>", "</small>",
        "<p>a <b>b</b> c</p>", "<p><i>x</i></p>", "<p><a href=#>l</a></p>", "<p><font size=3>f</font></p>",
        "<p><span>s</span> t</p>", "<p><b><i>y</i></b></p>", "<p><u>u</p>", "<div><em>e</em></div>",
        "<a href=#>x<a href=#>y", "<a href=#><p>z</p></a>", "<p><a href=#>a<a href=#>b</a></p>",
        "<form>f</form>", "<form><p>x</p></form>", "<form><input name=q></form>", "<form>", "</form>",
        "<table><tr><td>c</td></tr></table>", "<table><tr><td><b>c</b></td></tr></table>", "<td>c",
        "<ul><li>x</ul>", "<ul><li><b>y</b></ul>", "<li>x", "<dl><dt>t<dd>d</dl>", "t ", "<br>",
        "<h2>h</h2>", "<blockquote>q</blockquote>", "<p>", "</p>", "<img src=a.png>", "<div>", "</div>",
    };
    QString page = random.bounded(2) ? QStringLiteral("<html><body>") : QString();
    for (int i = 0, count = 1 + int(random.bounded(12)); i < count; ++i)
        page += QString::fromLatin1(inlines[random.bounded(int(std::size(inlines)))]);
    for (int i = 0; i < units; ++i) {
        const int kind = int(random.bounded(6));
        if (kind < 3)
            page += repeated(kind == 0 ? "<p>some text here</p>" : kind == 1 ? "<div>word </div>" : "<p>x</p>",
                             1 + int(random.bounded(12)));
        else if (kind == 3)
            page += QString::fromLatin1(inlines[random.bounded(int(std::size(inlines)))]);
        else
            page += QString::fromLatin1(units_[random.bounded(int(std::size(units_)))]);
    }
    return page;
}

// A page mostly of empty elements (`<br><hr><img>` over and over), where cuts fall before rules. With
// `plainOnly`, mostly the blocks cut at and empty elements of many kinds; otherwise also what tidy
// carries from one place to the next, after which no cut falls before a rule; now and then an element
// that changes the whole document for tidy.
inline QString randomEmptyElementsPage(QRandomGenerator &random, int units, bool plainOnly)
{
    static const char *const plain[] = {
        "<br>", "<hr>", "<hr>", "<hr>", "<img>", "<img src=a.png>", "<input>", "<hr class=a>", "x", " ", "\n",
        "&nbsp;", "<p>x</p>", "<p></p>", "<div></div>", "<br><hr><img>", "<br><hr><img>", "<br><hr><img>",
        "<br><hr><img>", "<wbr>", "<hr noshade>", "<br clear=all>", "<input type=hidden>", "<embed>", "<col>",
        "<area>", "<param>", "<basefont>", "<ul></ul>", "<table></table>", "<h1>h</h1>",
        "<blockquote>q</blockquote>", "<section></section>", "<div> </div>", "<p>&nbsp;</p>", "<!-- c -->",
        "<div><hr></div>", "\xc3\xa9"};
    static const char *const carried[] = {
        "<b>x</b>", "<b><hr></b>", "<a href=#>a</a>", "<pre>\n</pre>", "<center><hr></center>",
        "<table><tr><td>c</table>", "<li>l</li>", "<dl><dt>t</dl>", "<b>", "</b>", "<pre>", "</pre>",
        "<font size=2>", "</font>", "<a name=n1>", "</a>", "<ol><li>o</ol>", "<noscript><hr></noscript>",
        "<form><hr></form>", "<address><hr></address>", "<dir><li>d</dir>", "<p><hr></p>", "<source>", "<track>"};
    QString page;
    switch (random.bounded(6)) {
    case 0:
        page += QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">");
        break;
    case 1:
        page += QStringLiteral("<html><head><title>t</title><style>p{}</style></head><body>");
        break;
    default:
        break;
    }
    static const char *const rare[] = {"<frame src=a>", "<isindex>", "<frameset><frame src=a></frameset>"};
    const int plainCount = int(std::size(plain));
    const int choices = plainOnly ? plainCount : plainCount + int(std::size(carried));
    for (int i = 0; i < units; ++i) {
        if (random.bounded(300) == 0) {
            page += QString::fromLatin1(rare[random.bounded(int(std::size(rare)))]);
            continue;
        }
        const int pick = int(random.bounded(choices));
        page += QString::fromUtf8(pick < plainCount ? plain[pick] : carried[pick - plainCount]);
    }
    return page;
}

} // namespace hostilepages
