// Markup that once cost a page, broke the output or let a script address through. Each page must
// still convert to valid ENML and clean to XHTML, keep its text, and carry nothing XML forbids and
// no javascript: or vbscript: address, in either output.
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWHTMLCleaner.h"

#include "enml_support.h"

#include <gtest/gtest.h>

namespace {

// Runs every case through one path: build the page, convert it to ENML, check the ENML's body and
// its expected pieces, then clean the same page to XHTML with and without a base address, and
// check all three outputs for forbidden characters, script addresses and the case's banned
// strings.
TEST(HostileMarkup, EveryPageGivesAResultWithNothingForbidden)
{
    enmltest::quietWebContentLog();
    const struct
    {
        const char *what;
        QString body;
        // These pieces are looked for only in the ENML; the XHTML outputs are checked only for
        // what must be absent.
        QStringList enmlHas;
        // Matched without regard to case in every output. In the last case they show that longdesc
        // and srcset are dropped whole, not just their values, while the img keeps only alt and
        // src, in that order.
        QStringList nowhere; // in neither output
    } cases[] = {
        {"a lone surrogate reference before an ampersand",
         QStringLiteral("<p>smile &#55357; &amp; more</p>"),
         {QStringLiteral("smile"), QStringLiteral("&amp; more")},
         {}},
        {"a stray end tag before everything, as clipboard fragments have",
         QStringLiteral("</span></div><p>Hello</p>"),
         {QStringLiteral("<p>Hello</p>")},
         {}},
        {"text after </html>",
         QStringLiteral("<p>inside</p></body></html>after the end"),
         {QStringLiteral("inside"), QStringLiteral("after the end")},
         {}},
        {"a control character reference in an attribute",
         QStringLiteral("<p title=\"a&#1;b&#x1F;c\">x</p>"),
         {QStringLiteral("title=\"abc\"")},
         {}},
        {"a NUL reference in a value",
         QStringLiteral("<p title=\"before&#0;after\">x</p>"),
         {QStringLiteral("title=\"beforeafter\"")},
         {}},
        {"references to characters XML forbids",
         QStringLiteral("<p title=\"&#xFFFE;&#x110000;&#55357;&#;k\">a&#xFFFF;&#8;b&#x;c</p>"),
         {QStringLiteral("title=\"k\""), QStringLiteral(">abc</p>")},
         {}},
        {"raw control characters",
         QStringLiteral("<p title=\"a\u0001b\">c\u0002d\u000be</p>"),
         {QStringLiteral("title=\"ab\""), QStringLiteral("cde")},
         {}},
        {"script addresses in every attribute that holds an address",
         QStringLiteral(
             "<blockquote cite=\"javascript:a()\">q</blockquote><p><q cite=\"vbscript:b\">q</q>"
             "<img src=\"http://example.com/i.png\" alt=\"i\" longdesc=\"javascript:c()\" "
             "srcset=\"i2.png 2x, javascript:d() 3x\"></p>"
             "<table background=\"javascript:e()\"><tr><td>cell</td></tr></table>"
             "<form action=\"javascript:f()\"><button formaction=\"javascript:g()\">b</button></form>"
             "<p><a href=\"http://x.org/\" xlink:href=\"javascript:h()\">link</a>"
             "<del cite=\" JaVa&#x09;Script:i()\">gone</del><ins cite=\"java\nscript:j()\">new</ins></p>"),
         {QStringLiteral("cell"), QStringLiteral("link"),
          QStringLiteral("<img alt=\"i\" src=\"http://example.com/i.png\"/>")},
         {QStringLiteral("longdesc"), QStringLiteral("srcset")}},
    };
    // Most bodies are put into this full page through arg(); the choice below decides which bodies
    // are used without it.
    const QString page =
        QStringLiteral("<!DOCTYPE html><html><head><title>t</title></head><body>%1</body></html>");
    for (const auto &c : cases) {
        // All cases share one test, so this labels every failure below with the case it came from.
        SCOPED_TRACE(c.what);
        // Some pages are the body alone: text after "</html>", a fragment starting with end tags.
        const QString html = c.body.contains(QLatin1String("</html>"))
                                 ? QStringLiteral("<html><body>") + c.body
                             : c.body.startsWith(QLatin1String("</")) ? c.body
                                                                      : page.arg(c.body);
        platform::Error error;
        const QString enml = TWENMLConverter::enmlWithHtml(html, QStringLiteral("http://example.com/"), {},
                                                           false, true, &error);
        // A null result ends the whole test here, so the cases after a failing one are not run;
        // the error's description tells why it failed.
        ASSERT_FALSE(enml.isNull()) << error.localizedDescription().toStdString();
        // An empty answer means the body passed; any text returned is printed by the failure.
        EXPECT_EQ(enmltest::complaintsAboutBody(enml), QString());
        for (const QString &expected : c.enmlHas)
            EXPECT_TRUE(enml.contains(expected))
                << expected.toStdString() << " not in " << enml.toStdString();

        QStringList outputs{enml};
        // The page is cleaned twice, once with the base address and once with an empty one, so
        // both results are checked for script addresses and forbidden characters.
        for (const QString &base : {QStringLiteral("http://example.com/"), QString()}) {
            const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(html, base);
            ASSERT_FALSE(xhtml.isNull());
            outputs << xhtml;
        }
        // std::as_const keeps the range-for from detaching the shared QStringList.
        for (const QString &output : std::as_const(outputs)) {
            EXPECT_FALSE(enmltest::holdsForbiddenCharacters(output)) << output.toStdString();
            EXPECT_FALSE(enmltest::holdsScriptAddress(output)) << output.toStdString();
            for (const QString &absent : c.nowhere)
                EXPECT_FALSE(output.contains(absent, Qt::CaseInsensitive))
                    << absent.toStdString() << " in " << output.toStdString();
        }
    }
}

} // namespace
