// Secrets never reach the log or the support mail's copy of it.
#include "platform/CaptureSink.h"
#include "platform/Logging.h"
#include "platform/SecretScrubber.h"

#include <gtest/gtest.h>

namespace {

struct ScrubCase
{
    const char *text;
    const char *scrubbed;
};

TEST(SecretScrubber, ReplacesTokensAndAccessParametersAndKeepsTheRest)
{
    const ScrubCase cases[] = {
        {"nothing secret here", "nothing secret here"},
        // The service's token shape, alone, in a sentence, percent-encoded, in JSON.
        {"S=s1:U=8f65c:E=14fa1a:C=14f8:P=1cd:A=en-devtoken:V=2:H=2f76a9", "[secret]"},
        {"token S=s12:U=1:fake-personal-token failed", "token [secret] failed"},
        {"t=S%3Ds1%3AU%3D8f%3AE%3D14f&x=1", "t=[secret]&x=1"},
        {R"({"token":"S=s1:U=1:abc","user":1})", R"({"token":"[secret]","user":1})"},
        // Access parameters in an address or a form; the consumer key and the rest of the query stay.
        {"https://h/oauth?oauth_consumer_key=tarnwick-0000&oauth_token=temp-1&oauth_verifier=v-9&x=1",
         "https://h/oauth?oauth_consumer_key=tarnwick-0000&oauth_token=[secret]&oauth_verifier=[secret]&x=1"},
        {"oauth_token_secret=abc&oauth_signature=zz%3D",
         "oauth_token_secret=[secret]&oauth_signature=[secret]"},
        {"OAUTH_TOKEN%3Dabc def", "OAUTH_TOKEN%3D[secret] def"},
        // Words that only look a little like it stay.
        {"S=small U=upper", "S=small U=upper"},
    };
    for (const ScrubCase &c : cases)
        EXPECT_EQ(platform::scrubSecrets(QString::fromUtf8(c.text)), QString::fromUtf8(c.scrubbed)) << c.text;
    EXPECT_EQ(platform::scrubSecrets(QByteArray("a S=s1:U=1:x b")), QByteArray("a [secret] b"));
}

// Where a token turns up in practice: the OAuth header's quoted values, a token wrapped onto the
// next line of a message or a page, and addresses encoded once more inside another address.
TEST(SecretScrubber, TokensQuotedWrappedOrEncodedTwiceAreScrubbedToo)
{
    const ScrubCase cases[] = {
        {R"(Authorization: OAuth oauth_consumer_key="tarnwick-0000", oauth_token="temp-1", )"
         R"(oauth_signature="c2ln%3D")",
         R"(Authorization: OAuth oauth_consumer_key="tarnwick-0000", oauth_token="[secret]", )"
         R"(oauth_signature="[secret]")"},
        {"oauth_verifier='v-9' x", "oauth_verifier='[secret]' x"},
        // Wrapped between two of its fields, with or without an indent, with either line end.
        {"token S=s1:U=8f65c:E=14fa1a:C=14f8\n:P=1cd:A=en-devtoken:V=2:H=2f76a9 refused",
         "token [secret] refused"},
        {"token S=s1:U=8f65c:E=14fa1a\r\n    :C=14f8:P=1cd:H=2f76a9\nnext line", "token [secret]\nnext line"},
        {"t=S%3Ds1%3AU%3D8f%3AE%3D14f\n%3AH%3D2f76 end", "t=[secret] end"},
        // Percent-encoded twice (an address inside another one's query), in either letter case.
        {"next=https%3A%2F%2Fh%2F%3Ft%3DS%253Ds1%253AU%253D8f%253AE%253D14f%26x%3D1",
         "next=https%3A%2F%2Fh%2F%3Ft%3D[secret]%26x%3D1"},
        {"t=s%3ds1%3au%3d8f%3ah%3d2f", "t=[secret]"},
        {"next=%3Foauth_token%253Dtemp-1%2526x%253D1", "next=%3Foauth_token%253D[secret]%2526x%253D1"},
    };
    for (const ScrubCase &c : cases)
        EXPECT_EQ(platform::scrubSecrets(QString::fromUtf8(c.text)).toStdString(), c.scrubbed);

    // Ordinary log text, however much it looks like parameters, fields or percent-encoding, stays as it is.
    const char *const ordinary[] = {
        "HTTP status=404: URL=https://h/shard/s1/notestore",
        "Sent 3 notes: S=3 U=2\nE=1:C=2",
        "loaded 2 clips:\n:P=1 pages",
        "oauth_tokens=5 oauth_token_count: 2 oauth_token",
        "query a%3Db%26c%3Dd, 100% done; key=value, \"quoted\" 'single'",
        "Login failed: Error Domain=EvernoteClientErrorDomain Code=-3000 \"Evernote did not complete the "
        "sign-in.\"",
    };
    for (const char *text : ordinary)
        EXPECT_EQ(platform::scrubSecrets(QString::fromUtf8(text)).toStdString(), text);
}

TEST(SecretScrubber, RegisteredValuesAreScrubbedWhereverTheyStand)
{
    platform::registerSecret(QStringLiteral("0123456789abcdef"));
    platform::registerSecret(QStringLiteral("short")); // too short to be told from ordinary words
    EXPECT_EQ(platform::scrubSecrets(QStringLiteral("secret=0123456789abcdef; key0123456789abcdefz")),
              QStringLiteral("secret=[secret]; key[secret]z"));
    EXPECT_EQ(platform::scrubSecrets(QStringLiteral("a short word")), QStringLiteral("a short word"));
}

TEST(SecretScrubber, LogLinesAreScrubbedBeforeAnySinkSeesThem)
{
    const std::shared_ptr<platform::CaptureSink> log = platform::Logging::setUpForTesting();
    platform::registerSecret(QStringLiteral("consumer-secret-value"));
    TW_LOG_ERROR(
        QStringLiteral("Login failed: https://h/?oauth_token=S=s1:U=1:tok with consumer-secret-value"));
    TW_LOG_INFO(QStringLiteral("plain line"));
    platform::Logging::flush();
    const QStringList lines = log->lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(
        lines[0].endsWith(QStringLiteral("# Login failed: https://h/?oauth_token=[secret] with [secret]")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("# plain line")));
}

} // namespace
