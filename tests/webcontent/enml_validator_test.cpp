#include "webcontent/TWENMLValidator.h"

#include "common/TestSupport.h"
#include "enml_support.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

const char *kHeader = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n";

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
    const QString body = QStringLiteral("<en-note><p style=\"color:red\">caf&eacute; &amp; &nbsp;</p>"
                                        "<en-media type=\"image/png\" hash=\"0123456789abcdef0123456789abcdef\"/></en-note>");
    TWENMLValidator v;
    EXPECT_TRUE(v.validateENML(QString::fromLatin1(kHeader) + body)) << message(v).toStdString();
    // A text without declarations gets them, with our DTD, so the entities are known.
    EXPECT_TRUE(v.validateENML(body)) << message(v).toStdString();
    EXPECT_TRUE(v.error().isNull());
    EXPECT_TRUE(TWENMLValidator::validate(body));
}

TEST(TWENMLValidatorTest, AddsOrExchangesTheDocumentType)
{
    const QString local = TWENMLValidator::TWENMLLocalDTDURL;
    EXPECT_EQ(TWENMLValidator::addDTDToENML(QStringLiteral("<en-note/>")),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE en-note SYSTEM \"%1\">\n<en-note/>")
                  .arg(local));
    EXPECT_EQ(TWENMLValidator::addDTDToENML(QStringLiteral("<?XML version='1.0' encoding='UTF-8'?>\n"
                                                           "<!doctype en-note system 'http://x/enml2.dtd'>\n<en-note/>")),
              QStringLiteral("<?XML version='1.0' encoding='UTF-8'?>\n<!doctype en-note system '%1'>\n<en-note/>").arg(local));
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
    EXPECT_EQ(message(v), QStringLiteral("element br cannot include invalid attribute onclick (possible=(clear, style, title))"));
    EXPECT_EQ(line(v), 3);

    // Beyond the table, the DTD itself: en-media needs its hash.
    EXPECT_FALSE(v.validateENML(QStringLiteral("<en-note><en-media type=\"image/png\"/></en-note>")));
    EXPECT_TRUE(message(v).contains(QStringLiteral("hash"))) << message(v).toStdString();

    EXPECT_FALSE(v.validateENML(QStringLiteral("<en-note>&nosuch;</en-note>")));
    EXPECT_FALSE(v.validateENML(QStringLiteral("<en-note><p></en-note>")));
    EXPECT_FALSE(v.error().isNull());
}

TEST(TWENMLValidatorTest, ReadsNoExternalEntityButTheBundledDTD)
{
    testsupport::TempDir dir;
    QFile secret(dir.path(QStringLiteral("secret.xml")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("<stolen/>");
    secret.close();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QString remote = QStringLiteral("http://127.0.0.1:%1/enml2.dtd").arg(server.serverPort());

    const QString documents[] = {
        QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE en-note SYSTEM \"%1\" [\n"
                       "<!ENTITY leak SYSTEM \"file://%2\">\n]>\n<en-note>&leak;</en-note>")
            .arg(TWENMLValidator::TWENMLLocalDTDURL, secret.fileName()),
        QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE en-note SYSTEM \"%1\" [\n"
                       "<!ENTITY leak SYSTEM \"%2\">\n]>\n<en-note>&leak;</en-note>")
            .arg(TWENMLValidator::TWENMLLocalDTDURL, remote),
        QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE en-note SYSTEM \"%1\">\n<en-note/>").arg(remote),
    };
    for (const QString &document : documents) {
        TWENMLValidator v;
        EXPECT_FALSE(v.validatePreparedENMLForTesting(document));
        EXPECT_FALSE(message(v).contains(QStringLiteral("stolen"))) << message(v).toStdString();
        EXPECT_TRUE(message(v).contains(QStringLiteral("is not allowed"))) << message(v).toStdString();
    }
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_FALSE(server.waitForNewConnection(0));
}

TEST(TWENMLValidatorTest, TableComesFromTheDTD)
{
    EXPECT_TRUE(TWENMLValidator::elements().contains(QStringLiteral("en-note")));
    EXPECT_TRUE(TWENMLValidator::elements().contains(QStringLiteral("en-media")));
    EXPECT_FALSE(TWENMLValidator::elements().contains(QStringLiteral("xmp")));
    EXPECT_TRUE(TWENMLValidator::attributes().value(QStringLiteral("img")).contains(QStringLiteral("src")));
    EXPECT_TRUE(TWENMLValidator::attributes().value(QStringLiteral("a")).contains(QStringLiteral("href")));
    EXPECT_TRUE(TWENMLValidator::attributes().value(QStringLiteral("area")).contains(QStringLiteral("href")));
    EXPECT_FALSE(TWENMLValidator::attributes().value(QStringLiteral("en-media")).contains(QStringLiteral("name")));
}

} // namespace
