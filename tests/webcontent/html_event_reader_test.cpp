#include "webcontent/TWHTMLEventReader.h"

#include <gtest/gtest.h>

namespace {

struct Recorder : TWHTMLEventReaderDelegate
{
    QStringList events;
    QList<platform::Error> errors;

    void readerDidStartElement(TWHTMLEventReader &, const QString &name, const QMap<QString, QString> &attributes) override
    {
        QStringList parts;
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
            parts << it.key() + QLatin1Char('=') + it.value();
        events << QStringLiteral("<%1 %2>").arg(name, parts.join(QLatin1Char(' ')));
    }
    void readerDidEndElement(TWHTMLEventReader &, const QString &name) override { events << QStringLiteral("</%1>").arg(name); }
    void readerFoundCharacters(TWHTMLEventReader &, const QString &text) override { events << QStringLiteral("[%1]").arg(text); }
    void readerParseErrorOccurred(TWHTMLEventReader &, const platform::Error &error) override { errors << error; }
};

QStringList read(const QByteArray &html, Recorder &recorder)
{
    auto reader = TWHTMLEventReader::readerWithUTF8Data(html, &recorder);
    if (reader)
        reader->parse();
    return recorder.events;
}

TEST(TWHTMLEventReaderTest, ReportsElementsJoinedTextAndDecodedReferences)
{
    Recorder r;
    const QStringList events =
        read("<html><body><P CLASS=x checked>a &amp; b&#233; <!-- gone --><?pi gone?>c<br>"
             "<script>if (a < b && c) {}</script><style>p>b{}</style></p></body></html>tail",
             r);
    const QStringList expected{QStringLiteral("<html >"),
                               QStringLiteral("<body >"),
                               QStringLiteral("<p checked=checked class=x>"),
                               QStringLiteral("[a & b\u00e9 c]"),
                               QStringLiteral("<br >"),
                               QStringLiteral("</br>"),
                               QStringLiteral("<script >"),
                               QStringLiteral("[if (a < b && c) {}]"),
                               QStringLiteral("</script>"),
                               QStringLiteral("<style >"),
                               QStringLiteral("[p>b{}]"),
                               QStringLiteral("</style>"),
                               QStringLiteral("</p>"),
                               QStringLiteral("</body>"),
                               QStringLiteral("</html>"),
                               // libxml2 would drop what follows "</html>"; browsers show it.
                               QStringLiteral("<p >"),
                               QStringLiteral("[tail]"),
                               QStringLiteral("</p>")};
    EXPECT_EQ(events, expected) << events.join(QLatin1Char('|')).toStdString();
}

TEST(TWHTMLEventReaderTest, ReportsErrorsAndGoesOn)
{
    Recorder r;
    const QStringList events = read("<p>a<section>b</section></p>", r);
    ASSERT_FALSE(r.errors.isEmpty());
    EXPECT_EQ(r.errors.first().domain, TWHTMLEventReader::TWHTMLQueryError);
    EXPECT_TRUE(r.errors.first().localizedDescription().contains(QStringLiteral("section")));
    EXPECT_TRUE(events.contains(QStringLiteral("[b]")));
}

TEST(TWHTMLEventReaderTest, NoInputMeansNoReader)
{
    Recorder r;
    EXPECT_EQ(TWHTMLEventReader::readerWithUTF8Data(QByteArray(), &r), nullptr);
}

} // namespace
