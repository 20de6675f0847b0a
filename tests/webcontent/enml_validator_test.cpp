/*
 * Tests TWENMLValidator in five areas. Valid notes pass with or without a header of their own. A
 * missing header is added, or an existing identifier is exchanged for the bundled DTD. Errors
 * report message, domain, code, line and column. No external entity or remote DTD is read. The
 * element and attribute table is taken from the DTD. Results are read through the validator's
 * error().userInfo map.
 */
#include "webcontent/TWENMLValidator.h"

#include "common/TestSupport.h"
#include "enml_support.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

// The prolog converted notes carry, naming the public DTD address as the system identifier.
const char *kHeader = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n";

// Returns the message stored under the key "error" of the last error, which is empty when there is
// none.
QString message(const TWENMLValidator &v)
{
    return v.error().userInfo.value(QStringLiteral("error")).toString();
}

int line(const TWENMLValidator &v)
{
    return v.error().userInfo.value(QStringLiteral("line")).toInt();
}

TEST(TWENMLValidatorTest, AcceptsValidNotesWithOrWithoutHeader)
{
    enmltest::quietWebContentLog();
    const QString body =
        QStringLiteral("<en-note><p style=\"color:red\">caf&eacute; &amp; &nbsp;</p>"
                       "<en-media type=\"image/png\" hash=\"0123456789abcdef0123456789abcdef\"/></en-note>");
    TWENMLValidator v;
    EXPECT_TRUE(v.validateENML(QString::fromLatin1(kHeader) + body)) << message(v).toStdString();
    // A text without declarations gets them, with our DTD, so the entities are known.
    EXPECT_TRUE(v.validateENML(body)) << message(v).toStdString();
    // A successful call leaves the error null.
    EXPECT_TRUE(v.error().isNull());
    EXPECT_TRUE(TWENMLValidator::validate(body));
}

TEST(TWENMLValidatorTest, AddsOrExchangesTheDocumentType)
{
    const QString local = TWENMLValidator::TWENMLLocalDTDURL;
    // A bare body gets both the XML declaration and a document type whose system identifier is the
    // bundled DTD's address.
    EXPECT_EQ(TWENMLValidator::addDTDToENML(QStringLiteral("<en-note/>")),
              QStringLiteral(
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE en-note SYSTEM \"%1\">\n<en-note/>")
                  .arg(local));
    // An existing prolog is kept as written, including upper-case keywords and single quotes. Only
    // the text inside the quotes changes.
    EXPECT_EQ(
        TWENMLValidator::addDTDToENML(
            QStringLiteral("<?XML version='1.0' encoding='UTF-8'?>\n"
                           "<!doctype en-note system 'http://x/enml2.dtd'>\n<en-note/>")),
        QStringLiteral("<?XML version='1.0' encoding='UTF-8'?>\n<!doctype en-note system '%1'>\n<en-note/>")
            .arg(local));
}

TEST(TWENMLValidatorTest, ReportsInvalidElementsAndAttributesWithPosition)
{
    TWENMLValidator v;
    EXPECT_FALSE(v.validateENML(QStringLiteral("<en-note>\n<p>x</p>\n  <section>y</section></en-note>")));
    EXPECT_EQ(v.error().domain, TWENMLValidator::TWENMLValidatorErrorDomain);
    EXPECT_EQ(v.error().code, 1);
    EXPECT_EQ(message(v), QStringLiteral("element section is invalid"));
    EXPECT_EQ(line(v), 5); // two header lines come first
    EXPECT_GT(v.error().userInfo.value(QStringLiteral("column")).toInt(), 0);

    EXPECT_FALSE(v.validateENML(QStringLiteral("<en-note><br onclick=\"x()\"/></en-note>")));
    EXPECT_EQ(message(v),
              QStringLiteral(
                  "element br cannot include invalid attribute onclick (possible=(clear, style, title))"));
    EXPECT_EQ(line(v), 3);

    // Beyond the table, the DTD itself: en-media needs its hash.
    EXPECT_FALSE(v.validateENML(QStringLiteral("<en-note><en-media type=\"image/png\"/></en-note>")));
    EXPECT_TRUE(message(v).contains(QStringLiteral("hash"))) << message(v).toStdString();

    // An unknown entity and markup that is not well-formed fail as well.
    EXPECT_FALSE(v.validateENML(QStringLiteral("<en-note>&nosuch;</en-note>")));
    EXPECT_FALSE(v.validateENML(QStringLiteral("<en-note><p></en-note>")));
    EXPECT_FALSE(v.error().isNull());
}

TEST(TWENMLValidatorTest, ReadsNoExternalEntityButTheBundledDTD)
{
    // A real file and a listening local server give the refused reads something to reach. The
    // file's text must never appear in a message, and the server must never see a connection.
    testsupport::TempDir dir;
    QFile secret(dir.path(QStringLiteral("secret.xml")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("<stolen/>");
    secret.close();
    QTcpServer server;
    // Port 0 lets the system choose a free port.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QString remote = QStringLiteral("http://127.0.0.1:%1/enml2.dtd").arg(server.serverPort());

    const QString declaresMarkup = QStringLiteral("the document type declares markup of its own");
    const QString notAllowed = QStringLiteral("is not allowed");
    // There are two kinds of refusal. A document with an internal subset is refused for having
    // one, whatever it declares. A remote document type is refused when it would be loaded.
    const struct
    {
        QString document;
        QString complaint;
    } cases[] = {
        {QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE en-note SYSTEM \"%1\" [\n"
                        "<!ENTITY leak SYSTEM \"file://%2\">\n]>\n<en-note>&leak;</en-note>")
             .arg(TWENMLValidator::TWENMLLocalDTDURL, secret.fileName()),
         declaresMarkup},
        {QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE en-note SYSTEM \"%1\" [\n"
                        "<!ENTITY leak SYSTEM \"%2\">\n]>\n<en-note>&leak;</en-note>")
             .arg(TWENMLValidator::TWENMLLocalDTDURL, remote),
         declaresMarkup},
        // A parameter entity is read while the declaration is parsed: the loader refuses it.
        {QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE en-note SYSTEM \"%1\" [\n"
                        "<!ENTITY % leak SYSTEM \"file://%2\"> %leak;\n]>\n<en-note/>")
             .arg(TWENMLValidator::TWENMLLocalDTDURL, secret.fileName()),
         notAllowed},
        {QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE en-note SYSTEM \"%1\">\n<en-note/>").arg(remote),
         notAllowed},
    };
    for (const auto &c : cases) {
        TWENMLValidator v;
        // The cases carry their own declarations, so they go in through
        // validatePreparedENMLForTesting rather than validateENML.
        EXPECT_FALSE(v.validatePreparedENMLForTesting(c.document));
        EXPECT_FALSE(message(v).contains(QStringLiteral("stolen"))) << message(v).toStdString();
        EXPECT_TRUE(message(v).contains(c.complaint)) << message(v).toStdString();
    }
    // Both the pending queue and a zero-wait poll must show that no connection arrived during the
    // loop.
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_FALSE(server.waitForNewConnection(0));
}

TEST(TWENMLValidatorTest, TheDTDDecidesOnTheWholeDocument)
{
    enmltest::quietWebContentLog();
    const QString dtd = QStringLiteral("http://xml.evernote.com/pub/enml2.dtd");
    // Each row is a whole text and whether it must pass. Invalid rows cover extra roots, scripts,
    // a wrong root or document type, and an internal subset. Valid rows show the prolog forms the
    // validator tolerates.
    const struct
    {
        const char *what;
        QString text;
        bool valid;
    } cases[] = {
        // Once read as a header, everything up to the line's last quote vanished with the identifier.
        {"a script and a second root after the document type",
         QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE en-note SYSTEM \"%1\">"
                        "<script>alert(1)</script><en-note a=\"\">\n<en-note>hi</en-note>")
             .arg(dtd),
         false},
        {"two roots", QStringLiteral("<en-note>a</en-note><en-note>b</en-note>"), false},
        {"a script inside", QStringLiteral("<en-note><div><script>alert(1)</script></div></en-note>"), false},
        {"another root", QStringLiteral("<div>x</div>"), false},
        {"another document type",
         QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE div SYSTEM \"%1\">\n<div>x</div>").arg(dtd),
         false},
        {"declarations of its own",
         QStringLiteral("<!DOCTYPE en-note SYSTEM \"%1\" [<!ATTLIST en-todo checked CDATA #IMPLIED>]>"
                        "<en-note><en-todo checked=\"maybe\"/></en-note>")
             .arg(dtd),
         false},
        {"the body on the document type line",
         QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE en-note SYSTEM \"%1\"><en-note>"
             "<div style=\"color:red\">hi</div></en-note>")
             .arg(dtd),
         true},
        {"standalone=\"no\"",
         QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                        "<!DOCTYPE en-note SYSTEM \"%1\">\n<en-note>caf&eacute;</en-note>")
             .arg(dtd),
         true},
        {"a declaration without document type",
         QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><en-note>caf&eacute;</en-note>"), true},
        {"a document type without identifier", QStringLiteral("<!DOCTYPE en-note><en-note>&nbsp;</en-note>"),
         true},
        {"a comment before the document type",
         QStringLiteral("<!-- note --><!DOCTYPE en-note SYSTEM 'other.dtd'>\n<en-note/>"), true},
        {"a declared encoding the text is not in",
         QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<en-note>\u20ac</en-note>"), true},
    };
    for (const auto &c : cases) {
        TWENMLValidator v;
        EXPECT_EQ(v.validateENML(c.text), c.valid) << c.what << ": " << message(v).toStdString();
        // The error is set exactly when the text fails.
        EXPECT_EQ(v.error().isNull(), c.valid) << c.what;
    }
}

TEST(TWENMLValidatorTest, TableComesFromTheDTD)
{
    // The table is read from the DTD, so it holds en-note and en-media but lacks xmp. It also
    // gives en-media no name attribute.
    EXPECT_TRUE(TWENMLValidator::elements().contains(QStringLiteral("en-note")));
    EXPECT_TRUE(TWENMLValidator::elements().contains(QStringLiteral("en-media")));
    EXPECT_FALSE(TWENMLValidator::elements().contains(QStringLiteral("xmp")));
    EXPECT_TRUE(TWENMLValidator::attributes().value(QStringLiteral("img")).contains(QStringLiteral("src")));
    EXPECT_TRUE(TWENMLValidator::attributes().value(QStringLiteral("a")).contains(QStringLiteral("href")));
    EXPECT_TRUE(TWENMLValidator::attributes().value(QStringLiteral("area")).contains(QStringLiteral("href")));
    EXPECT_FALSE(
        TWENMLValidator::attributes().value(QStringLiteral("en-media")).contains(QStringLiteral("name")));
}

} // namespace
