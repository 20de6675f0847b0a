// The clipboard layer on the real X clipboard, with xclip as the program that copies.
#include "ClipboardTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

class PasteboardTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        if (!cliptest::hasXDisplay())
            GTEST_SKIP() << "needs an X display";
        m_pasteboard = std::make_unique<TWPasteboard>();
    }

    void copy(const QByteArray &bytes, const QString &type)
    {
        cliptest::copyAndWait(*m_pasteboard, bytes, type);
    }

    std::unique_ptr<TWPasteboard> m_pasteboard;
};

TEST_F(PasteboardTest, CopiesOfOtherProgramsArriveAsSnapshotsUnderTheirPasteboardTypes)
{
    const QByteArray image = cliptest::png(QSize(32, 32));
    const struct
    {
        QString mimeType;
        QByteArray bytes;
        QString pasteboardType;
    } cases[] = {
        {QStringLiteral("image/png"), image, TWPasteboardTypePNG},
        {QStringLiteral("text/uri-list"), "https://example.com/page\r\n", TWPasteboardTypeURL},
        {QStringLiteral("text/html"), "<b>bold</b>", TWPasteboardTypeHTML},
        {QStringLiteral("UTF8_STRING"), "gr\xc3\xbc\xc3\x9f dich", TWPasteboardTypePlainText},
    };
    for (const auto &c : cases) {
        copy(c.bytes, c.mimeType);
        const TWPasteboardSnapshot snapshot = m_pasteboard->snapshot();
        ASSERT_EQ(snapshot.items().size(), 1);
        EXPECT_EQ(snapshot.items().first().dataForPasteboardType(c.pasteboardType), c.bytes)
            << c.mimeType.toStdString();
        EXPECT_EQ(snapshot.changeCount(), m_pasteboard->changeCount());
    }
    const TWPasteboardSnapshot text = m_pasteboard->snapshot();
    EXPECT_EQ(text.string(), QStringLiteral("grüß dich"));

    // A snapshot keeps what it read after the clipboard changed.
    copy("next", QStringLiteral("UTF8_STRING"));
    EXPECT_EQ(text.string(), QStringLiteral("grüß dich"));
    EXPECT_EQ(m_pasteboard->snapshot().string(), QStringLiteral("next"));
    EXPECT_EQ(m_pasteboard->snapshot().url(), QUrl());
}

TEST_F(PasteboardTest, TheChangeCountIsAFingerprintOfTheContentThatSurvivesARestart)
{
    copy("first", QStringLiteral("UTF8_STRING"));
    const quint64 first = m_pasteboard->changeCount();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(m_pasteboard->changeCount(), first);

    copy("second", QStringLiteral("UTF8_STRING"));
    const quint64 second = m_pasteboard->changeCount();
    EXPECT_NE(second, first);

    // The same bytes under another type are another change.
    copy("second", QStringLiteral("text/html"));
    EXPECT_NE(m_pasteboard->changeCount(), second);

    // The same bytes copied again give the count they gave before, also to a new layer (as in the
    // next run of the program).
    copy("first", QStringLiteral("UTF8_STRING"));
    EXPECT_EQ(m_pasteboard->changeCount(), first);
    EXPECT_EQ(TWPasteboard().changeCount(), first);
}

TEST_F(PasteboardTest, TheSameContentOfferedInAnotherFormatOrderIsNoNewChange)
{
    const auto offer = [&](const QList<QPair<QString, QByteArray>> &formats) {
        bool changed = false;
        const auto connection =
            QObject::connect(m_pasteboard.get(), &TWPasteboard::changed, [&] { changed = true; });
        cliptest::qtCopy(formats);
        EXPECT_TRUE(testsupport::waitFor([&] { return changed; }));
        QObject::disconnect(connection);
        return m_pasteboard->changeCount();
    };
    const QPair<QString, QByteArray> html{QStringLiteral("text/html"), "<b>same</b>"};
    const QPair<QString, QByteArray> text{QStringLiteral("text/plain"), "same"};
    const quint64 first = offer({html, text});
    EXPECT_NE(first, 0u);
    EXPECT_EQ(offer({text, html}), first);
}

TEST_F(PasteboardTest, AnImageOfferedInSeveralFormatsIsReadInTheFirstOnly)
{
    // Counts what the clipboard layer asks the copying program for.
    class CountingMimeData : public QMimeData
    {
    public:
        mutable QStringList reads;

    protected:
        QVariant retrieveData(const QString &type, QMetaType metaType) const override
        {
            reads.append(type);
            return QMimeData::retrieveData(type, metaType);
        }
    };
    const QImage image = cliptest::halves(QSize(64, 48));
    auto *mimeData = new CountingMimeData;
    // As an image editor offers a picture: the same pixels in several encodings.
    mimeData->setData(QStringLiteral("image/tiff"), cliptest::encoded(image, "TIFF"));
    mimeData->setData(QStringLiteral("image/png"), cliptest::encoded(image, "PNG"));
    mimeData->setData(QStringLiteral("image/jpeg"), cliptest::encoded(image, "JPEG"));
    mimeData->setData(QStringLiteral("text/plain"), "picture.png");
    bool changed = false;
    QObject::connect(m_pasteboard.get(), &TWPasteboard::changed, [&] { changed = true; });
    QGuiApplication::clipboard()->setMimeData(mimeData, QClipboard::Clipboard);
    ASSERT_TRUE(testsupport::waitFor([&] { return changed; }));

    const TWPasteboardSnapshot snapshot = m_pasteboard->snapshot();
    ASSERT_EQ(snapshot.items().size(), 1);
    EXPECT_EQ(snapshot.items().first().firstImageType(), TWPasteboardTypePNG);
    EXPECT_EQ(snapshot.items().first().dataForPasteboardType(TWPasteboardTypePNG),
              cliptest::encoded(image, "PNG"));
    EXPECT_EQ(snapshot.string(), QStringLiteral("picture.png"));
    // Each encoding of a large picture is its whole size again; only the one clipped is fetched (read
    // twice: once for the fingerprint, once more to tell that the owner did not change meanwhile).
    EXPECT_EQ(mimeData->reads.count(QStringLiteral("image/png")), 2)
        << mimeData->reads.join(u' ').toStdString();
    EXPECT_FALSE(mimeData->reads.contains(QStringLiteral("image/jpeg")));
    EXPECT_FALSE(mimeData->reads.contains(QStringLiteral("image/tiff")));
}

TEST_F(PasteboardTest, ContentMarkedSecretIsNeverRead)
{
    const QByteArray password = "correct horse battery staple";
    cliptest::qtCopy(
        {{QStringLiteral("text/plain"), password}, {TWPasteboardPasswordManagerHintFormat, "secret"}});
    ASSERT_TRUE(testsupport::waitFor([&] { return m_pasteboard->snapshot().isSecret(); }));
    const TWPasteboardSnapshot snapshot = m_pasteboard->snapshot();
    EXPECT_TRUE(snapshot.isEmpty());
    EXPECT_TRUE(snapshot.string().isNull());
    EXPECT_EQ(snapshot.summary(), QStringLiteral("secret"));
    // The count covers the offered formats only.
    EXPECT_EQ(snapshot.changeCount(),
              TWPasteboard::fingerprint(QGuiApplication::clipboard()->mimeData()->formats(), QString(),
                                        QByteArray()));

    // Another hint value is ordinary content.
    cliptest::qtCopy(
        {{QStringLiteral("text/plain"), "public"}, {TWPasteboardPasswordManagerHintFormat, "other"}});
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_pasteboard->snapshot().isSecret(); }));
    EXPECT_EQ(m_pasteboard->snapshot().string(), QStringLiteral("public"));
}

TEST_F(PasteboardTest, ThePrimarySelectionIsNotACopy)
{
    copy("copied", QStringLiteral("UTF8_STRING"));
    const quint64 count = m_pasteboard->changeCount();
    bool changed = false;
    QObject::connect(m_pasteboard.get(), &TWPasteboard::changed, [&] { changed = true; });
    QGuiApplication::clipboard()->setText(QStringLiteral("selected"), QClipboard::Selection);
    ASSERT_TRUE(testsupport::waitFor([&] {
        return QGuiApplication::clipboard()->text(QClipboard::Selection) == QLatin1String("selected");
    }));
    EXPECT_FALSE(changed);
    EXPECT_EQ(m_pasteboard->changeCount(), count);
    EXPECT_EQ(m_pasteboard->snapshot().string(), QStringLiteral("copied"));
}

TEST_F(PasteboardTest, ACopyMadeBeforeQtSawTheNewOwnerGivesNoMixedSnapshot)
{
    bool changed = false;
    QObject::connect(m_pasteboard.get(), &TWPasteboard::changed, [&] { changed = true; });
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    cliptest::ClipboardOwner page(folder.path(), {{QStringLiteral("text/html"), "<p>the page</p>"},
                                                  {QStringLiteral("text/plain"), "the page"}});
    ASSERT_TRUE(testsupport::waitFor([&] { return changed; }));
    const quint64 pageCount = m_pasteboard->changeCount();
    ASSERT_NE(pageCount, 0u);

    // Another program copies plain text; this test runs no event loop until the snapshot is taken, so
    // Qt still holds the page's format list while every read reaches the new owner.
    changed = false;
    ASSERT_TRUE(cliptest::xclipCopy("plain words", QStringLiteral("UTF8_STRING")));
    ASSERT_TRUE(cliptest::waitUntilOwnerAnswers("plain words")) << "xclip did not take the clipboard";
    const TWPasteboardSnapshot raced = m_pasteboard->snapshot();
    EXPECT_TRUE(raced.isEmpty()) << raced.summary().toStdString();
    EXPECT_FALSE(raced.webArchive());
    // Asked again before Qt has seen the new owner, the format list is still the page's and every
    // read the new owner's: they agree with each other, yet are no more one copy than before.
    const TWPasteboardSnapshot again = m_pasteboard->snapshot();
    EXPECT_TRUE(again.isEmpty()) << again.summary().toStdString();

    // Once Qt has seen the new owner, the change is taken as what it is.
    ASSERT_TRUE(testsupport::waitFor([&] { return changed; }));
    EXPECT_NE(m_pasteboard->changeCount(), pageCount);
    const TWPasteboardSnapshot text = m_pasteboard->snapshot();
    EXPECT_EQ(text.string(), QStringLiteral("plain words"));
    EXPECT_FALSE(text.webArchive());
}

TEST_F(PasteboardTest, AnOwnerThatAnswersDifferentlyEachTimeIsTakenAtTheSecondTry)
{
    bool changed = false;
    QObject::connect(m_pasteboard.get(), &TWPasteboard::changed, [&] { changed = true; });
    QGuiApplication::clipboard()->setMimeData(new cliptest::ChangingMimeData, QClipboard::Clipboard);
    ASSERT_TRUE(testsupport::waitFor([&] { return changed; }));

    // The first difference could be another program's copy; a second one once the event loop has run
    // and reported no new owner is not.
    EXPECT_TRUE(m_pasteboard->snapshot().isEmpty());
    TWPasteboardSnapshot second;
    ASSERT_TRUE(testsupport::waitFor([&] { return !(second = m_pasteboard->snapshot()).isEmpty(); }));
    EXPECT_TRUE(second.string().startsWith(QStringLiteral("answer "))) << second.summary().toStdString();
}

TEST_F(PasteboardTest, SetStringPutsTextOnTheClipboard)
{
    m_pasteboard->setString(QStringLiteral("https://example.com/article"));
    EXPECT_EQ(m_pasteboard->snapshot().string(), QStringLiteral("https://example.com/article"));
}

TEST(PasteboardTypesTest, PasteboardTypesMapToMimeTypes)
{
    EXPECT_EQ(TWPasteboard::mimeTypeForPasteboardType(TWPasteboardTypePNG), QStringLiteral("image/png"));
    EXPECT_EQ(TWPasteboard::mimeTypeForPasteboardType(TWPasteboardTypeJPEG), QStringLiteral("image/jpeg"));
    EXPECT_EQ(TWPasteboard::mimeTypeForPasteboardType(TWPasteboardTypeTIFF), QStringLiteral("image/tiff"));
    EXPECT_EQ(TWPasteboard::mimeTypeForPasteboardType(TWPasteboardTypeGIF), QStringLiteral("image/gif"));
    EXPECT_EQ(TWPasteboard::mimeTypeForPasteboardType(TWPasteboardTypeURL), QStringLiteral("text/uri-list"));
    EXPECT_EQ(TWPasteboard::mimeTypeForPasteboardType(TWPasteboardTypeHTML), QStringLiteral("text/html"));
    EXPECT_EQ(TWPasteboard::mimeTypeForPasteboardType(TWPasteboardTypeUTF8PlainText),
              QStringLiteral("text/plain;charset=utf-8"));
    EXPECT_TRUE(TWPasteboard::mimeTypeForPasteboardType(TWPasteboardTypeWebArchive).isNull());

    // An HTML copy is the web page's main resource, with the page it came from when the browser says.
    const QByteArray source = QStringLiteral("https://example.com/story\nStory").toUtf8();
    QByteArray utf16;
    for (const QChar c : QStringLiteral("https://example.com/story\nStory"))
        utf16.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    for (const QByteArray &bytes : {source, utf16}) {
        const auto archive = TWPasteboardSnapshot::withData({{QStringLiteral("text/html"), "<p>x</p>"},
                                                             {QStringLiteral("text/x-moz-url-priv"), bytes}})
                                 .webArchive();
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->data, QByteArray("<p>x</p>"));
        EXPECT_EQ(archive->url, QStringLiteral("https://example.com/story"));
        EXPECT_EQ(archive->mimeType, QStringLiteral("text/html"));
    }
    EXPECT_FALSE(TWPasteboardSnapshot::withData({{QStringLiteral("text/plain"), "x"}}).webArchive());
}

} // namespace
