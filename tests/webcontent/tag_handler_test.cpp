/*
 * Tests the tag handlers by feeding a fixed list of parser events to each one and comparing the
 * text it writes. run() replays Begin, End and Text events through beginTag, endTag and
 * foundCharacters, in order, into one output string. Each handler therefore sees a nesting of tags
 * just as a parse would give it. The cases cover the ENML chain and the HTML cleaning chain, with
 * and without a base address and media info. They also cover how the default handler escapes
 * attributes and which addresses the link validator accepts.
 */
#include "webcontent/TWDefaultTagHandler.h"
#include "webcontent/TWLinkTagHandler.h"
#include "webcontent/TWLinkValidator.h"
#include "webcontent/TWTagHandlerChain.h"

#include <gtest/gtest.h>

namespace {

// One parser callback. For Text events, name holds the characters rather than a tag name.
struct Event
{
    enum Kind
    {
        Begin,
        End,
        Text
    } kind;
    QString name;
    // Defaults to empty, so End and Text events can be built without attributes.
    TWTagAttributes attributes = {};
};

// Every callback appends to the same out string, so the result is everything the handler wrote
// across the whole event list.
QString run(TWTagHandler &handler, const std::vector<Event> &events)
{
    QString out;
    // Events are replayed strictly in list order; the nesting cases, such as a kept link inside an
    // unwrapped one, depend on begin and end calls arriving as written.
    for (const Event &e : events) {
        switch (e.kind) {
        case Event::Begin:
            handler.beginTag(e.name, e.attributes, out);
            break;
        case Event::End:
            handler.endTag(e.name, out);
            break;
        case Event::Text:
            handler.foundCharacters(e.name, out);
            break;
        }
    }
    return out;
}

// Short builders that keep the case tables readable. B takes its attributes by value and moves
// them into the event.
Event B(const QString &name, TWTagAttributes attributes = {})
{
    return {Event::Begin, name, std::move(attributes)};
}
Event E(const QString &name)
{
    return {Event::End, name};
}
Event T(const QString &text)
{
    return {Event::Text, text};
}

const QString kBase = QStringLiteral("http://example.com/dir/page.html");

struct ChainCase
{
    const char *what;
    QString base;
    std::vector<Event> events;
    QString expected;
};

// Walks the ENML chain through text escaping, attribute removal, elements that vanish with their
// content, media lookup and the handling of links and named anchors.
TEST(TWTagHandlerChainTest, EnmlChainWalk)
{
    // Media info is keyed by source path. "img/a b.png" is matched by the encoded src
    // "img/a%20b.png", and its entry supplies the hash and type written on en-media. "notype.png"
    // has no type, so its image is dropped. "a%zzb.png" is keyed exactly as written, yet that
    // image still disappears because its escapes do not decode.
    const QVariantMap media{
        {QStringLiteral("img/a b.png"),
         QVariantMap{{QStringLiteral("hash"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                     {QStringLiteral("type"), QStringLiteral("image/png")}}},
        {QStringLiteral("notype.png"), QVariantMap{{QStringLiteral("hash"), QStringLiteral("00")}}},
        {QStringLiteral("a%zzb.png"),
         QVariantMap{{QStringLiteral("hash"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                     {QStringLiteral("type"), QStringLiteral("image/png")}}}};
    // Each case holds a description, a base (empty means none), the events to replay, and the
    // exact expected output.
    const ChainCase cases[] = {
        {"text is escaped", {}, {B("p"), T("a < b & c"), E("p")}, "<p>a &lt; b &amp; c</p>"},
        {"ids, classes, handlers and data attributes go",
         {},
         {B("div", {{"id", "i"}, {"class", "c"}, {"onclick", "x()"}, {"data-x", "1"}, {"title", "t"}}),
          E("div")},
         "<div title=\"t\"></div>"},
        {"head, script, style, form vanish with their content",
         {},
         {B("html"), B("head"),   B("title"),    T("T"), E("title"),    E("head"), B("body"),     B("script"),
          T("s"),    E("script"), B("noscript"), B("p"), T("n"),        E("p"),    E("noscript"), B("layer"),
          T("l"),    E("layer"),  B("textarea"), T("x"), E("textarea"), T("kept"), E("body"),     E("html")},
         "kept"},
        {"br is written with an end tag, hr and unknown elements lose their tags",
         {},
         {B("br"), E("br"), B("hr"), E("hr"), B("section"), T("s"), E("section")},
         "<br></br>s"},
        {"known image becomes en-media, also from a percent-encoded source",
         {},
         {B("img", {{"src", "img/a%20b.png"}, {"alt", "A"}}), E("img")},
         "<en-media alt=\"A\" hash=\"0123456789abcdef0123456789abcdef\" type=\"image/png\"/>"},
        {"media entry without type drops the image", {}, {B("img", {{"src", "notype.png"}}), E("img")}, ""},
        {"unknown relative image without base disappears", {}, {B("img", {{"src", "x.png"}}), E("img")}, ""},
        {"unknown relative image with base becomes absolute",
         kBase,
         {B("img", {{"src", "x.png"}}), E("img")},
         "<img src=\"http://example.com/dir/x.png\"/>"},
        {"an image whose escapes do not decode disappears, also when the media info names it as written",
         kBase,
         {B("img", {{"src", "a%zzb.png"}}), E("img"), B("img", {{"src", "x.png%2"}}), E("img"),
          B("img", {{"src", "x%C3.png"}}), E("img")},
         ""},
        {"a source that is no address as written keeps its text; an encoded space is made absolute",
         kBase,
         {B("img", {{"src", "a b.png"}}), E("img"), B("img", {{"src", "c%20d.png"}}), E("img")},
         "<img src=\"a b.png\"/><img src=\"http://example.com/dir/c%20d.png\"/>"},
        {"with a base, an inline image stays an image and a script source is dropped",
         kBase,
         {B("img", {{"src", "data:image/png;base64,AAAA"}, {"alt", "d"}}), E("img"),
          B("img", {{"src", "javascript:x()"}}), E("img")},
         "<img alt=\"d\" src=\"data:image/png;base64,AAAA\"/><img/>"},
        {"mailto and fragment links are unwrapped without a base, http kept",
         {},
         {B("a", {{"href", "mailto:a@b.c"}}), T("m"), E("a"), B("a", {{"href", "#top"}}), T("f"), E("a"),
          B("a", {{"href", "http://x.org/"}}), T("h"), E("a")},
         "mf<a href=\"http://x.org/\">h</a>"},
        {"a kept link inside an unwrapped one stays balanced",
         {},
         {B("a", {{"href", "javascript:x()"}}), B("a", {{"href", "http://x.org/"}}), T("in"), E("a"),
          T("out"), E("a")},
         "<a href=\"http://x.org/\">in</a>out"},
        {"a named anchor stays, with or without a target, and keeps a target only where a link would",
         kBase,
         {B("a", {{"name", "chapter-2"}}), T("c"), E("a"), B("a", {{"name", "n&1"}, {"href", "#top"}}),
          T("t"), E("a"), B("a", {{"name", "js"}, {"href", "javascript:x()"}}), T("j"), E("a"),
          B("a", {{"name", "v"}, {"href", " vbscript:x"}}), T("v"), E("a")},
         "<a name=\"chapter-2\">c</a><a href=\"http://example.com/dir/page.html#top\" name=\"n&amp;1\">t</a>"
         "<a name=\"js\">j</a><a name=\"v\">v</a>"},
        {"without a base a named anchor stays and its fragment target goes; a blank name is no anchor",
         {},
         {B("a", {{"name", "top"}, {"href", "#top"}}), T("f"), E("a"), B("a", {{"name", " "}}), T("b"),
          E("a"), B("a", {{"name", ""}, {"href", "javascript:x()"}}), T("e"), E("a")},
         "<a name=\"top\">f</a>be"},
        {"a named anchor inside an unwrapped link, and an unwrapped link inside an anchor, stay balanced",
         {},
         {B("a", {{"href", "javascript:x()"}}), B("a", {{"name", "in"}}), T("i"), E("a"), T("o"), E("a"),
          B("a", {{"name", "out"}}), B("a", {{"href", "#x"}}), T("x"), E("a"), E("a")},
         "<a name=\"in\">i</a>o<a name=\"out\">x</a>"},
    };
    // The description is printed on failure, so a failing row can be identified among many.
    for (const ChainCase &c : cases) {
        // A fresh chain is built for each case, so no open element or unwrapped link carries over
        // from the previous case.
        auto chain = TWTagHandlerChain::enmlCleaningHandler(c.base, media, true);
        EXPECT_EQ(run(*chain, c.events), c.expected) << c.what;
    }
}

// Shows what the last argument of enmlCleaningHandler does. With false, a style attribute
// survives; with true, it is dropped. In both runs bgcolor is removed.
TEST(TWTagHandlerChainTest, StyleAndBgcolorOptions)
{
    // A single paragraph carrying both a style and a bgcolor attribute, so one event list
    // exercises both settings.
    const std::vector<Event> events{B("p", {{"style", "color:red"}, {"bgcolor", "red"}}), E("p")};
    auto keep = TWTagHandlerChain::enmlCleaningHandler({}, {}, false);
    EXPECT_EQ(run(*keep, events), QStringLiteral("<p style=\"color:red\"></p>"));
    auto drop = TWTagHandlerChain::enmlCleaningHandler({}, {}, true);
    EXPECT_EQ(run(*drop, events), QStringLiteral("<p></p>"));
}

// Walks the HTML cleaning chain. Unlike the ENML chain, it self-closes br, keeps image sizes, and
// keeps scripting links as elements with the address stripped rather than unwrapping them.
TEST(TWTagHandlerChainTest, CleaningChainWalk)
{
    const ChainCase cases[] = {
        {"br is self-closed", {}, {B("br"), E("br")}, "<br/>"},
        {"image made absolute, its size kept; a table's width dropped",
         kBase,
         {B("img", {{"src", "../i.png"}, {"width", "10"}, {"height", "5"}, {"alt", "a"}}), E("img"),
          B("table", {{"width", "600"}}), E("table")},
         "<img alt=\"a\" height=\"5\" src=\"http://example.com/i.png\" width=\"10\"/><table></table>"},
        {"head, title, script, style, template and select text is no text of the page",
         {},
         {B("head"), B("title"),  T("Word"),     E("title"),  B("style"),    T("p{}"),    E("style"),
          E("head"), B("p"),      T("a"),        B("script"), T("a<b"),      B("p"),      T("in script"),
          E("p"),    E("script"), B("template"), T("t"),      E("template"), B("select"), B("option"),
          T("o"),    E("option"), E("select"),   T("b"),      E("p")},
         "<p>ab</p>"},
        {"without a base, scripting addresses lose their href or src but the element and text stay",
         {},
         {B("a", {{"href", " JavaScript:alert(1)"}}), T("j"), E("a"), B("a", {{"href", "vbscript:x"}}),
          T("v"), E("a"), B("img", {{"src", "data:image/png;base64,AAAA"}, {"alt", "d"}}), E("img"),
          B("a", {{"href", "http://ok.org/"}}), T("ok"), E("a")},
         "<a>j</a><a>v</a><img alt=\"d\"/><a href=\"http://ok.org/\">ok</a>"},
        {"with a base, an inline image keeps its source; script addresses still go",
         kBase,
         {B("img", {{"src", "data:image/png;base64,AAAA"}, {"alt", "d"}}), E("img"),
          B("img", {{"src", "javascript:x()"}}), E("img"), B("a", {{"href", "data:text/html,x"}}), T("l"),
          E("a")},
         "<img alt=\"d\" src=\"data:image/png;base64,AAAA\"/><img/>l"},
        {"with a base, a style-sheet link is written absolute with its end tag",
         kBase,
         {B("link", {{"href", "s.css"}, {"rel", "stylesheet"}}), E("link")},
         "<link href=\"http://example.com/dir/s.css\" rel=\"stylesheet\"></link>"},
        {"a named anchor stays, with or without a base; an anchor without name or target is unwrapped",
         kBase,
         {B("a", {{"name", "n"}}), T("x"), E("a"), B("a", {}), T("y"), E("a")},
         "<a name=\"n\">x</a>y"},
        {"a named anchor without a base",
         {},
         {B("a", {{"name", "n"}}), T("x"), E("a")},
         "<a name=\"n\">x</a>"},
    };
    // Each case is checked on its own, with its description printed on failure.
    for (const ChainCase &c : cases) {
        // A new chain is made per case, with the same two flags each time, so that only the base
        // and the events differ between rows.
        auto chain = TWTagHandlerChain::htmlCleaningHandler(c.base, true, true);
        EXPECT_EQ(run(*chain, c.events), c.expected) << c.what;
    }
}

// Checks that the line separator U+2028 is escaped in both contexts the default handler writes.
TEST(TWDefaultTagHandlerTest, LineSeparatorInAnAttributeIsACharacterReference)
{
    TWDefaultTagHandler handler;
    // Inside an attribute the separator becomes the character reference &#8232; and the quote
    // becomes &quot;, so the value stays on one line within its quotes. In text, the separator
    // becomes a br element instead.
    EXPECT_EQ(handler.stringWithAttributeKey(QStringLiteral("title"), QStringLiteral("a\u2028\"b")),
              QStringLiteral("title=\"a&#8232;&quot;b\""));
    QString out;
    handler.foundCharacters(QStringLiteral("a\u2028b"), out);
    EXPECT_EQ(out, QStringLiteral("a<br />b"));
}

TEST(TWLinkValidatorTest, AcceptsOnlyWebAndFileAddresses)
{
    // An empty expected value means the address is rejected. Relative addresses are accepted only
    // when a base is given to resolve them against.
    struct Case
    {
        QString url;
        QString base;
        QString expected;
    } cases[] = {
        {"HTTP://x.org/", {}, {}},
        {"javascript:alert(1)", {}, {}},
        {"page.html", {}, {}},
        {"file:///tmp/a.html", {}, "file:///tmp/a.html"},
        {"https://x.org/a?b=c#d", {}, "https://x.org/a?b=c#d"},
        {"../up.html", kBase, "http://example.com/up.html"},
        {"bad url", kBase, {}},
        {"mailto:a@b.c", kBase, {}},
    };
    // Each address is resolved against its own base, and the address is printed on failure.
    for (const Case &c : cases)
        EXPECT_EQ(TWLinkValidator::absoluteUrlWithUrlString(c.url, c.base), c.expected)
            << c.url.toStdString();
}

} // namespace
