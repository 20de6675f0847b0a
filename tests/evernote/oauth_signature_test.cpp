// Request signing against the published examples of the OAuth 1.0 protocol (RFC 5849).
#include "evernote/OAuth.h"

#include <gtest/gtest.h>

namespace oauth = evernote::oauth;

// Section 3.4.1.1: query, form body and oauth_ parameters together, with repeated names, encoded
// values, an empty value and a name with a reserved character.
TEST(OAuthSignature, BaseStringMatchesThePublishedExample)
{
    // The query already holds escapes, so parseForm decodes them once and the base string encodes
    // them twice: b5's raw "%3D%253D" decodes to "=%3D" and comes out as "%253D%25253D" in the
    // expected text.
    const QUrl url(QStringLiteral("http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b"));
    oauth::Parameters parameters = oauth::parseForm(url.query(QUrl::FullyEncoded).toLatin1());
    // "c2" has no '=' and still becomes a parameter with an empty value (c2%3D). '+' decodes to a
    // space, so a3 gets "2 q", which sorts before "a" because '2' comes before 'a'.
    parameters += oauth::parseForm("c2&a3=2+q");
    // oauth_signature is given a value here but is absent from the expected text, so the base
    // string must leave the signature parameter out.
    parameters +=
        oauth::Parameters{{QStringLiteral("oauth_consumer_key"), QStringLiteral("9djdj82h48djs9d2")},
                          {QStringLiteral("oauth_token"), QStringLiteral("kkg2d1bg8f75shh5")},
                          {QStringLiteral("oauth_signature_method"), QStringLiteral("HMAC-SHA1")},
                          {QStringLiteral("oauth_timestamp"), QStringLiteral("137131201")},
                          {QStringLiteral("oauth_nonce"), QStringLiteral("7d8f3e4a")},
                          {QStringLiteral("oauth_signature"), QStringLiteral("ignored")}};
    // The expected parameter part is sorted by encoded name and then by value. Both a3 entries are
    // kept, and the query, body and oauth_ parameters are mixed into one order.
    EXPECT_EQ(
        oauth::signatureBaseString("POST", url, parameters),
        QByteArray(
            "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%"
            "25253D%26c%2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%"
            "26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%"
            "3Dkkg2d1bg8f75shh5"));
}

// Section 1.2: the three requests of the printing example, each with its published signature.
TEST(OAuthSignature, SignaturesMatchThePublishedExamples)
{
    struct Case
    {
        QByteArray method;
        QString url;
        oauth::Credentials credentials;
        oauth::Parameters extra;
        QString timestamp;
        QString nonce;
        QString signature;
    };
    const QString key = QStringLiteral("dpf43f3p2l4k3l03");
    const QString secret = QStringLiteral("kd24iq12o263ja94");
    // The first request is made before any token is granted, so its last two credential parts are
    // empty. The later two requests carry token pairs.
    const Case cases[] = {
        {"POST",
         QStringLiteral("https://photos.example.net/initiate"),
         {key, secret, {}, {}},
         {{QStringLiteral("oauth_callback"), QStringLiteral("http://printer.example.com/ready")}},
         QStringLiteral("137131200"),
         QStringLiteral("wIjqoS"),
         QStringLiteral("74KNZJeDHnMBp0EMJ9ZHt/XKycU=")},
        {"POST",
         QStringLiteral("https://photos.example.net/token"),
         {key, secret, QStringLiteral("hh8y41x9cueuliin"), QStringLiteral("hdro6908p8h5va26")},
         {{QStringLiteral("oauth_verifier"), QStringLiteral("hfdp7dh39dks9884")}},
         QStringLiteral("137131201"),
         QStringLiteral("walatlh"),
         QStringLiteral("gKgrFCywp7rO0OXSjdot/IHF7IU=")},
        {"GET",
         QStringLiteral("http://photos.example.net/photos?file=vacation.jpg&size=original"),
         {key, secret, QStringLiteral("nnpp935s01sl7vtp"), QStringLiteral("pfsferu6ol9j7j98")},
         {},
         QStringLiteral("137131202"),
         QStringLiteral("chapoH"),
         QStringLiteral("MdpQcU8iPSUjWoN/UDMsK2sui9I=")},
    };
    // The timestamp and nonce are fixed per case, so each signature is deterministic and can be
    // compared as text. The URL is printed to show which request differed.
    for (const Case &c : cases) {
        const oauth::Parameters signedParameters =
            oauth::signedParameters(c.method, QUrl(c.url), c.credentials, c.extra, c.timestamp, c.nonce);
        EXPECT_EQ(oauth::value(signedParameters, QStringLiteral("oauth_signature")), c.signature)
            << qPrintable(c.url);
    }
}

// Only letters, digits and "-._~" pass through. A space becomes %20 rather than '+', '%' itself is
// escaped, and é is encoded as its two UTF-8 bytes (%C3%A9).
TEST(OAuthSignature, PercentEncodingKeepsOnlyUnreservedCharacters)
{
    EXPECT_EQ(oauth::percentEncode(QStringLiteral("Ab9-._~ +/=%&é")),
              QByteArray("Ab9-._~%20%2B%2F%3D%25%26%C3%A9"));
}

// '+' decodes to a space while %2B decodes to a literal '+'. "empty=" yields an empty but non-null
// string, and an absent name yields a null string, so callers can tell a missing field from an
// empty one.
TEST(OAuthSignature, FormAnswersDecodeSpacesAndEscapes)
{
    const oauth::Parameters answer =
        oauth::parseForm("oauth_token=a%2Bb&edam_noteStoreUrl=https%3A%2F%2Fx%2Fy&x=1+2&empty=");
    EXPECT_EQ(oauth::value(answer, QStringLiteral("oauth_token")), QStringLiteral("a+b"));
    EXPECT_EQ(oauth::value(answer, QStringLiteral("edam_noteStoreUrl")), QStringLiteral("https://x/y"));
    EXPECT_EQ(oauth::value(answer, QStringLiteral("x")), QStringLiteral("1 2"));
    EXPECT_TRUE(oauth::value(answer, QStringLiteral("empty")).isEmpty());
    EXPECT_FALSE(oauth::value(answer, QStringLiteral("empty")).isNull());
    EXPECT_TRUE(oauth::value(answer, QStringLiteral("missing")).isNull());
}
