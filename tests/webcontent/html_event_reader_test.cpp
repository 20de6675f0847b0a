/*
 * Drives the HTML event reader over UTF-8 pages and checks the events it sends. Recorder turns
 * each delegate call into a string (start tags with their attributes, end tags, bracketed text)
 * and collects parse errors; read() builds a reader for a page, parses it and returns those
 * strings. The tests cover lower-cased names, joined text runs with decoded references, events
 * that stay balanced however broken the page is, stray end tags, back-to-back documents,
 * characters XML forbids, and how often bytes reach the parsers. MarkupRecorder and CountingSink
 * take the lower-level sink calls instead, which also carry comments and the document type.
 */
#include "webcontent/TWHTMLEventReader.h"

#include <gtest/gtest.h>

namespace {

// A start tag comes out as "<name attrs>" with a space after the name even when there are no
// attributes, so a bare tag reads "<html >". Text comes out bracketed, which keeps it apart from
// tags when events are counted.
struct Recorder : TWHTMLEventReaderDelegate
{
    QStringList events;
    QList<platform::Error> errors;

    void readerDidStartElement(TWHTMLEventReader &, const QString &name,
                               const QMap<QString, QString> &attributes) override
    {
        QStringList parts;
        // QMap iterates in key order, so attributes appear sorted by name, as in "checked=checked
        // class=x", whatever their order in the tag.
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
            parts << it.key() + QLatin1Char('=') + it.value();
        events << QStringLiteral("<%1 %2>").arg(name, parts.join(QLatin1Char(' ')));
    }
    void readerDidEndElement(TWHTMLEventReader &, const QString &name) override
    {
        events << QStringLiteral("</%1>").arg(name);
    }
    void readerFoundCharacters(TWHTMLEventReader &, const QString &text) override
    {
        events << QStringLiteral("[%1]").arg(text);
    }
    void readerParseErrorOccurred(TWHTMLEventReader &, const platform::Error &error) override
    {
        errors << error;
    }
};

// Returns the recorder's events even when no reader is made, as for empty input, and leaves them
// unchanged in that case.
QStringList read(const QByteArray &html, Recorder &recorder)
{
    auto reader = TWHTMLEventReader::readerWithUTF8Data(html, &recorder);
    if (reader)
        reader->parse();
    return recorder.events;
}

// Shows how the reader repairs a page. Upper-case names come out lower-case, and a bare checked
// gets its own name as its value. The comment and the processing instruction vanish, and the text
// around them arrives as one run with its references decoded. br is closed at once, and script and
// style text is passed raw.
TEST(TWHTMLEventReaderTest, ReportsElementsJoinedTextAndDecodedReferences)
{
    Recorder r;
    const QStringList events =
        read("<html><body><P CLASS=x checked>a &amp; b&#233; <!-- gone --><?pi gone?>c<br>"
             "<script>if (a < b && c) {}</script><style>p>b{}</style></p></body></html>tail",
             r);
    const QStringList expected{
        QStringLiteral("<html >"), QStringLiteral("<body >"), QStringLiteral("<p checked=checked class=x>"),
        QStringLiteral("[a & b\u00e9 c]"), QStringLiteral("<br >"), QStringLiteral("</br>"),
        QStringLiteral("<script >"), QStringLiteral("[if (a < b && c) {}]"), QStringLiteral("</script>"),
        QStringLiteral("<style >"), QStringLiteral("[p>b{}]"), QStringLiteral("</style>"),
        QStringLiteral("</p>"),
        // libxml2 would drop what follows "</html>"; browsers show it, inside the body.
        QStringLiteral("<p >"), QStringLiteral("[tail]"), QStringLiteral("</p>"), QStringLiteral("</body>"),
        QStringLiteral("</html>")};
    EXPECT_EQ(events, expected) << events.join(QLatin1Char('|')).toStdString();
}

// A long run reaches the delegate in pieces cut between characters (here of two and four bytes),
// which together are the run.
TEST(TWHTMLEventReaderTest, LongTextArrivesInWholeCharacters)
{
    // 11 bytes of UTF-8 each: the pieces are 256 KB long only when cut inside a character.
    const QString run = QStringLiteral("\u00e9\U0001D11E ab ").repeated(70 * 1024);
    Recorder r;
    const QStringList events = read("<html><body><p>" + run.toUtf8() + "</p></body></html>", r);
    // At least three opening tags, three closing tags and two pieces of text, since the run is
    // longer than one piece can be.
    ASSERT_GE(events.size(), 8);
    EXPECT_EQ(events.mid(0, 3),
              (QStringList{QStringLiteral("<html >"), QStringLiteral("<body >"), QStringLiteral("<p >")}));
    EXPECT_EQ(events.mid(events.size() - 3),
              (QStringList{QStringLiteral("</p>"), QStringLiteral("</body>"), QStringLiteral("</html>")}));
    QString joined;
    // Every event between the three opening and the three closing tags is a piece of text; mid()
    // strips its brackets.
    for (qsizetype i = 3; i + 3 < events.size(); ++i) {
        const QString piece = events.at(i).mid(1, events.at(i).size() - 2);
        EXPECT_LE(piece.toUtf8().size(), 256 * 1024);
        joined += piece;
    }
    // Six tags and at least three pieces: a run this long cannot arrive in fewer pieces within the
    // limit.
    EXPECT_GE(events.size(), 6 + 3);
    // Joined, the pieces give back the run exactly, so no character was split or lost at a cut.
    EXPECT_EQ(joined, run);
}

// A section inside a p is reported as an error in the reader's own domain, and its message names
// the element. Parsing goes on: the text inside the section still arrives.
TEST(TWHTMLEventReaderTest, ReportsErrorsAndGoesOn)
{
    Recorder r;
    const QStringList events = read("<p>a<section>b</section></p>", r);
    ASSERT_FALSE(r.errors.isEmpty());
    EXPECT_EQ(r.errors.first().domain, TWHTMLEventReader::TWHTMLQueryError);
    EXPECT_TRUE(r.errors.first().localizedDescription().contains(QStringLiteral("section")));
    EXPECT_TRUE(events.contains(QStringLiteral("[b]")));
}

TEST(TWHTMLEventReaderTest, EventsAreBalancedWhateverTheInput)
{
    const struct
    {
        const char *what;
        QByteArray html;
        QString text; // must arrive
    } cases[] = {
        {"elements never closed", "<div><p>open <b>bold", QStringLiteral("bold")},
        {"text after </html>", "<p>a</p></body></html>after", QStringLiteral("after")},
        {"elements after </html>", "<p>a</p></html><div><b>late</b>", QStringLiteral("late")},
        // With nothing open, libxml2 takes an end tag for the end of the document and drops the rest.
        {"a stray end tag first", "</div><p>Hello</p>", QStringLiteral("Hello")},
        {"stray end tags and a comment first", " </span><!-- c --></html>text <b>bold</b>",
         QStringLiteral("bold")},
        {"a stray end tag after the document type", "<!DOCTYPE html>\n</p>late", QStringLiteral("late")},
        {"an end tag without a name first", "</ >x<p>Hello</p>", QStringLiteral("Hello")},
        // Deeper than libxml2 is let nest: the rest is read on, inside what is still open.
        {"2,000 nested elements",
         QByteArray("<div>").repeated(2000) + "deep" + QByteArray("</span>").repeated(50),
         QStringLiteral("deep")},
        // html and body, 509 i, and a self-closed span exactly at the limit.
        {"a self-closed element at the depth limit", QByteArray("<i>").repeated(509) + "<span/>after",
         QStringLiteral("after")},
    };
    for (const auto &c : cases) {
        Recorder r;
        const QStringList events = read(c.html, r);
        // Each "</" event closes one level and each other "<" event opens one; bracketed text
        // leaves the depth alone. The depth must never drop below zero and must end at zero.
        int depth = 0;
        for (const QString &event : events) {
            if (event.startsWith(QLatin1String("</")))
                --depth;
            else if (event.startsWith(u'<'))
                ++depth;
            ASSERT_GE(depth, 0) << c.what;
        }
        EXPECT_EQ(depth, 0) << c.what;
        // filter() matches inside events, so the text must arrive in exactly one event, neither
        // lost nor repeated.
        EXPECT_TRUE(events.filter(c.text).size() == 1) << c.what;
        // Only the self-closed span case has one, and its end must follow its start at once.
        const qsizetype span = events.indexOf(QStringLiteral("<span >"));
        if (span >= 0) {
            EXPECT_EQ(events.value(span + 1), QStringLiteral("</span>")) << c.what;
        }
    }
}

// The stray end tag produces no event, and neither does the newline after it: the events start
// with the implied html and body.
TEST(TWHTMLEventReaderTest, AStrayEndTagFirstIsIgnored)
{
    Recorder r;
    const QStringList events = read("</div>\n<p>Hello</p>", r);
    const QStringList expected{QStringLiteral("<html >"), QStringLiteral("<body >"),
                               QStringLiteral("<p >"),    QStringLiteral("[Hello]"),
                               QStringLiteral("</p>"),    QStringLiteral("</body>"),
                               QStringLiteral("</html>")};
    EXPECT_EQ(events, expected) << events.join(u'|').toStdString();
}

TEST(TWHTMLEventReaderTest, NothingXMLForbidsArrives)
{
    Recorder r;
    // References to 1, 0, U+FFFE and U+FFFF are dropped from the attribute and the text alike, and
    // so is the raw 0x01 byte.
    const QStringList events = read(
        "<meta charset=\"iso-8859-1\"><p title=\"a&#1;b&#0;c&#xFFFE;\">x&#xFFFF;y\x01z caf\xc3\xa9</p>", r);
    // The bytes are UTF-8 whatever the page declares.
    EXPECT_TRUE(events.contains(QStringLiteral("<p title=abc>"))) << events.join(u'|').toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("[xyz caf\u00e9]"))) << events.join(u'|').toStdString();
}

// Takes the sink calls directly, as C strings. It ignores attributes, and its start tags print
// without the space Recorder adds. A null public or system identifier prints as "-".
struct MarkupRecorder : TWHTMLEventSink
{
    QStringList events;
    void startElement(const char *name, const char *const *) override
    {
        events << QStringLiteral("<%1>").arg(name);
    }
    void endElement(const char *name) override { events << QStringLiteral("</%1>").arg(name); }
    void characters(const char *text, qsizetype length) override
    {
        events << QStringLiteral("[%1]").arg(QString::fromUtf8(text, length));
    }
    void comment(const char *text) override { events << QStringLiteral("<!--%1-->").arg(text); }
    void documentType(const char *name, const char *publicId, const char *systemId) override
    {
        events << QStringLiteral("<!DOCTYPE %1 %2 %3>")
                      .arg(name, publicId ? publicId : "-", systemId ? systemId : "-");
    }
};

// The document type comes first, ahead of the implied html and body, and the comment keeps its
// inner spaces.
TEST(TWHTMLEventReaderTest, ASinkAlsoGetsCommentsAndTheDocumentType)
{
    MarkupRecorder sink;
    auto reader = TWHTMLEventReader::readerWithUTF8Data(
        "<!DOCTYPE html SYSTEM \"about:legacy-compat\"><p>a<!-- c -->b</p>", &sink);
    ASSERT_TRUE(reader);
    reader->parse();
    const QStringList expected{QStringLiteral("<!DOCTYPE html - about:legacy-compat>"),
                               QStringLiteral("<html>"),
                               QStringLiteral("<body>"),
                               QStringLiteral("<p>"),
                               QStringLiteral("[a]"),
                               QStringLiteral("<!-- c -->"),
                               QStringLiteral("[b]"),
                               QStringLiteral("</p>"),
                               QStringLiteral("</body>"),
                               QStringLiteral("</html>")};
    EXPECT_EQ(sink.events, expected) << sink.events.join(u'|').toStdString();
}

// Pages of several whole documents, one after the other: a browser shows them all in one body.
TEST(TWHTMLEventReaderTest, BackToBackDocumentsArriveInOneBody)
{
    // However many documents follow each other, the events hold one html, one body and one text
    // run that joins their texts, such as doc1doc2 for two documents.
    for (int count : {2, 3, 4, 11}) {
        QByteArray page;
        QString text;
        for (int i = 1; i <= count; ++i) {
            page += "<html><body>doc" + QByteArray::number(i) + "</body></html>";
            text += QStringLiteral("doc%1").arg(i);
        }
        Recorder r;
        const QStringList expected{QStringLiteral("<html >"), QStringLiteral("<body >"),
                                   QStringLiteral("[%1]").arg(text), QStringLiteral("</body>"),
                                   QStringLiteral("</html>")};
        EXPECT_EQ(read(page, r), expected) << count;
    }

    // After two documents, a p still lands in the same body, after the joined text.
    Recorder r;
    const QStringList events = read("<html><body>a</body></html><html><body>b</body></html><p>c</p>", r);
    const QStringList expected{QStringLiteral("<html >"), QStringLiteral("<body >"), QStringLiteral("[ab]"),
                               QStringLiteral("<p >"),    QStringLiteral("[c]"),     QStringLiteral("</p>"),
                               QStringLiteral("</body>"), QStringLiteral("</html>")};
    EXPECT_EQ(events, expected) << events.join(u'|').toStdString();
}

// Counts start tags and the x characters in text, so the test can check that each x arrives
// exactly once, however many parsers read it.
struct CountingSink : TWHTMLEventSink
{
    qsizetype starts = 0;
    qsizetype xs = 0;
    void startElement(const char *, const char *const *) override { ++starts; }
    void endElement(const char *) override {}
    void characters(const char *text, qsizetype length) override
    {
        xs += QByteArrayView(text, length).count('x');
    }
};

// Unclosed tags with quoted attribute values, nested far beyond the depth at which reading goes on
// in a fresh parser: libxml2 held back their start tags until the input ended, so every fresh parser
// was handed the whole rest of the page. Each byte reaches the parsers a bounded number of times.
TEST(TWHTMLEventReaderTest, DeepPagesReachTheParsersABoundedNumberOfTimes)
{
    // The units cover single- and double-quoted values, a double quote inside single quotes, and a
    // tag with no attribute at all.
    for (const QByteArray &unit :
         {QByteArray("<div id='a'>x"), QByteArray("<font color=\"red\">x"), QByteArray("<a href=\"#\">x"),
          QByteArray("<div title='it\"s'>x"), QByteArray("<div>x")}) {
        // About 200 KB of page: "<div>x" is 6 bytes, which gives 34133 repeats.
        const qsizetype repeats = 200 * 1024 / unit.size();
        const QByteArray page = unit.repeated(repeats);
        CountingSink sink;
        auto reader = TWHTMLEventReader::readerWithUTF8Data(page, &sink);
        ASSERT_TRUE(reader);
        reader->parse();
        // The bytes given to all parsers together stay within three times the size of the page,
        // whatever the nesting.
        EXPECT_LE(reader->bytesHandedToParsers(), 3 * page.size()) << unit.constData();
        EXPECT_EQ(sink.xs, repeats) << unit.constData();
        // At least one start per unit; more are allowed.
        EXPECT_GE(sink.starts, repeats) << unit.constData();
    }
}

// Empty data gives no reader at all, which read() guards against.
TEST(TWHTMLEventReaderTest, NoInputMeansNoReader)
{
    Recorder r;
    EXPECT_EQ(TWHTMLEventReader::readerWithUTF8Data(QByteArray(), &r), nullptr);
}

} // namespace
