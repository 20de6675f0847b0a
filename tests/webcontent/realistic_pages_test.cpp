// Pages of the kinds users clip (a news article with navigation, comments and embeds; a blog with
// code and nested comments; an old table layout; a page full of inline SVG, forms, frames and media;
// pages in windows-1252 and Shift_JIS), decoded as fetched pages are, must become ENML that our
// validator and the DTD both accept, with every known image as "en-media", and clean XHTML with no
// script, no event attribute and no script address.
#include "webcontent/TWAutoString.h"
#include "webcontent/TWDigest.h"
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWHTMLCleaner.h"
#include "webcontent/TWHTMLEntities.h"

#include "enml_support.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

struct RealisticPage
{
    const char *file;
    const char *address;
    QStringList images; // image sources the note carries as resources, as the media info names them
    QStringList texts;  // must survive both conversions
};

QByteArray fixture(const char *file)
{
    QFile in(QStringLiteral(TARNWICK_TEST_SOURCE_DIR "/fixtures/pages/") + QLatin1String(file));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file;
    return in.readAll();
}

QVariantMap mediaInfo(const QStringList &images)
{
    QVariantMap media;
    for (const QString &source : images) {
        media.insert(source, QVariantMap{{QStringLiteral("hash"), MD5HexDigest(source)},
                                         {QStringLiteral("type"), source.endsWith(QLatin1String(".png"))
                                                                      ? QStringLiteral("image/png")
                                                                      : QStringLiteral("image/jpeg")}});
    }
    return media;
}

TEST(RealisticPages, BecomeValidENMLAndCleanXHTML)
{
    enmltest::quietWebContentLog();
    const RealisticPage pages[] = {
        {"news-article.html",
         "https://news.example.com/city/2024/03/harbour-bridge-reopens",
         {QStringLiteral("https://cdn.example.com/img/bridge-800.jpg")},
         {QStringLiteral("Harbour Bridge reopens after two-year repair"),
          QStringLiteral("\u201cIt\u2019s like getting"), QStringLiteral("18,400"),
          QStringLiteral("Finally! My commute")}},
        {"blog-with-code.html",
         "http://blog.example.de/2024/02/parser/",
         {QStringLiteral("http://blog.example.de/wp-content/uploads/2024/02/diagramm-300x200.png"),
          QStringLiteral("http://gravatar.example.com/avatar/ab12?s=32&d=identicon")},
         {QStringLiteral("Warum mein Parser Schleifen dreht"), QStringLiteral("a < b && c > d"),
          QStringLiteral("\u4E2D\u6587"), QStringLiteral("Bei mir war es ein")}},
        {"layout-tables.html",
         "http://league.example.org/results.html",
         {QStringLiteral("http://league.example.org/images/logo.gif")},
         {QStringLiteral("Results - Week 12"), QStringLiteral("Harbour FC"),
          QStringLiteral("Nested layout cell")}},
        {"embedded-media.html",
         "https://explain.example.com/science/tides.html",
         {QStringLiteral("https://explain.example.com/science/img/tide-chart.png")},
         {QStringLiteral("How tides work"), QStringLiteral("Why two bulges?"),
          QStringLiteral("Ocean Institute")}},
        {"legacy-windows-1252.html",
         "http://cafe.example.com/menu.html",
         {QStringLiteral("espresso.jpg")},
         {QStringLiteral("Cr\u00e8me br\u00fbl\u00e9e"), QStringLiteral("\u201chouse\u201d"),
          QStringLiteral("\u20ac4.50")}},
        {"shift-jis.html",
         "http://news.example.jp/local/bridge.html",
         {QStringLiteral("http://news.example.jp/img/hashi.jpg")},
         {QStringLiteral("\u6e2f\u306e\u6a4b\u304c\u4e8c\u5e74\u3076\u308a\u306b\u518d\u958b"),
          QStringLiteral("\u300c\u3042\u3068\u767e\u5e74\u306f\u6301\u3064\u300d")}},
    };
    static const QRegularExpression eventAttribute(QStringLiteral("<[^>]*\\son[a-z]+\\s*="));
    for (const RealisticPage &page : pages) {
        SCOPED_TRACE(page.file);
        const QString html = TWAutoString::stringWithData(fixture(page.file));
        ASSERT_FALSE(html.isNull());
        const QString address = QString::fromLatin1(page.address);

        platform::Error error;
        const QString enml =
            TWENMLConverter::enmlWithHtml(html, address, mediaInfo(page.images), false, false, &error);
        ASSERT_FALSE(enml.isNull()) << error.localizedDescription().toStdString();
        EXPECT_EQ(enmltest::complaintsAboutBody(enml), QString());
        EXPECT_EQ(enml.count(QLatin1String("<en-media ")), page.images.size()) << enml.toStdString();

        const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(html, address);
        ASSERT_FALSE(xhtml.isNull());
        for (const QString &output : {enml, xhtml}) {
            // Both outputs write characters beyond ASCII as entity references.
            const QString text = stringByReplacingHTMLEntities(output);
            for (const QString &expected : page.texts)
                EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << " missing from\n"
                                                     << text.toStdString();
            EXPECT_FALSE(output.contains(QLatin1String("<script"), Qt::CaseInsensitive));
            EXPECT_FALSE(output.contains(eventAttribute)) << output.toStdString();
            EXPECT_FALSE(enmltest::holdsScriptAddress(output)) << output.toStdString();
            EXPECT_FALSE(enmltest::holdsForbiddenCharacters(output));
        }
    }
}

} // namespace
