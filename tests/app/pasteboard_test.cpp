// The clipboard layer on the real X clipboard, with xclip as the program that copies.
#include "ClipboardTestSupport.h"
#include "Helpers/TWX11ClipboardReader.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace {

class PasteboardTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        if (!cliptest::hasXDisplay())
            GTEST_SKIP() << "needs an X display";
        m_pasteboard = std::make_unique<TWPasteboard>();
        // What an earlier test left on the clipboard is read before this test changes it.
        ASSERT_TRUE(testsupport::waitFor([&] { return !m_pasteboard->isReading(); }));
    }

    void copy(const QByteArray &bytes, const QString &type)
    {
        cliptest::copyAndWait(*m_pasteboard, bytes, type);
    }

    std::unique_ptr<TWPasteboard> m_pasteboard;
};

// Text and pictures of the size users copy, too large for one X request: their owners hand them
// over piece by piece.
using cliptest::largeText;

QByteArray noisyPng(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(46);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return cliptest::encoded(image, "PNG");
}

// Waits without turning this thread's event loop: whatever waits for it keeps waiting.
bool waitWithoutEvents(const std::function<bool()> &done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 10000)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// While `held` reads hold their room: other programs copy one after another, each read as it comes,
// until the reads under way reach the bound; then one more past it (its owner is `later`'s last),
// and xclip, the newest. What is to be delivered after the held ones goes to `expected`. The GUI
// thread's event loop does not run meanwhile.
void copyPastTheReadBound(std::vector<std::unique_ptr<cliptest::IncrementalTextOwner>> &later,
                          QStringList &expected, int held = 1)
{
    using Owner = cliptest::IncrementalTextOwner;
    for (int i = 1; i <= TWX11ClipboardReader::kMostReadsAtOnce - held; ++i) {
        later.push_back(std::make_unique<Owner>("copy " + QByteArray::number(i), Owner::Handing::AtOnce));
        ASSERT_TRUE(later.back()->owns());
        ASSERT_TRUE(waitWithoutEvents([&] { return later.back()->handedOver() == 1; })) << "copy " << i;
        expected.append(QStringLiteral("copy %1").arg(i));
    }
    later.push_back(std::make_unique<Owner>("a copy past the bound", Owner::Handing::AtOnce));
    ASSERT_TRUE(later.back()->owns());
    ASSERT_TRUE(cliptest::xclipTakesOverFrom("the newest copy"));
    expected.append(QStringLiteral("the newest copy"));
}

// Counts what the clipboard layer asks this process, as the clipboard's owner, for.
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

// An owner that another program replaces while it answers for `type` the first time.
class ReplacedOwnerMimeData : public QMimeData
{
public:
    // `tookOver` outlives this owner, which Qt deletes once it lost the clipboard.
    ReplacedOwnerMimeData(QString type, QByteArray next, bool *tookOver)
        : m_type(std::move(type)), m_next(std::move(next)), m_tookOver(tookOver)
    {
    }

protected:
    QVariant retrieveData(const QString &type, QMetaType metaType) const override
    {
        if (type == m_type && !m_replaced) {
            m_replaced = true;
            *m_tookOver = cliptest::xclipTakesOverFrom(m_next);
        }
        return QMimeData::retrieveData(type, metaType);
    }

private:
    QString m_type;
    QByteArray m_next;
    bool *m_tookOver;
    mutable bool m_replaced = false;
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
        {QStringLiteral("image/png"), noisyPng(QSize(900, 700)), TWPasteboardTypePNG},
        {QStringLiteral("UTF8_STRING"), largeText(6 * 1024 * 1024), TWPasteboardTypePlainText},
    };
    for (const auto &c : cases) {
        copy(c.bytes, c.mimeType);
        const TWPasteboardSnapshot snapshot = m_pasteboard->snapshot();
        ASSERT_EQ(snapshot.items().size(), 1);
        EXPECT_EQ(snapshot.items().first().dataForPasteboardType(c.pasteboardType), c.bytes)
            << c.mimeType.toStdString() << " " << c.bytes.size() << " B";
        EXPECT_EQ(snapshot.changeCount(), m_pasteboard->changeCount());
    }
    copy("gr\xc3\xbc\xc3\x9f dich", QStringLiteral("UTF8_STRING"));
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

// Read on a connection of its own or through Qt, a copy is the same snapshot with the same count: a
// count stored by a program that read through Qt still matches the same content.
TEST_F(PasteboardTest, BothWaysOfReadingGiveTheSameSnapshotAndCount)
{
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // UTF-16 as browsers hand out HTML and addresses: little-endian with or without a byte order mark.
    const auto utf16 = [](const QString &text, const QByteArray &mark) {
        QByteArray bytes = mark;
        for (const QChar c : text)
            bytes.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        return bytes;
    };
    // The smallest GIF picture: a format Qt reads and does not write.
    const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                         "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                         43);
    const QList<QList<QPair<QString, QByteArray>>> offers{
        {{QStringLiteral("UTF8_STRING"), "plain words"}},
        {{QStringLiteral("STRING"), "caf\xe9"}},
        {{QStringLiteral("text/plain"), QByteArray("ended by a zero\0", 16)}},
        {{QStringLiteral("text/html"), utf16(QStringLiteral("<p>gr\u00fc\u00df</p>"), "\xff\xfe")}},
        {{QStringLiteral("text/html"), utf16(QStringLiteral("<p>no mark</p>"), {})}},
        {{QStringLiteral("text/x-moz-url"), utf16(QStringLiteral("https://example.com/b\nThe title"), {})}},
        {{QStringLiteral("text/uri-list"), utf16(QStringLiteral("https://example.com/c\r\n"), "\xff\xfe")}},
        {{QStringLiteral("text/uri-list"),
          utf16(QStringLiteral("https://example.com/d\r\n# a note\r\nhttps://example.com/e?q=a b\r\n"), {})}},
        {{QStringLiteral("image/gif"), gif}},
        {{QStringLiteral("text/uri-list"), "https://example.com/a\r\n"}},
        {{QStringLiteral("image/png"), cliptest::png(QSize(40, 30))}},
        {{QStringLiteral("text/html"), "<p>the page</p>"},
         {QStringLiteral("text/plain"), "the page"},
         {QStringLiteral("text/x-moz-url-priv"), "https://example.com/story"}},
    };
    for (const auto &offer : offers) {
        const std::string name = offer.first().first.toStdString();
        std::optional<cliptest::ClipboardOwner> owner;
        if (offer.size() == 1) {
            const quint64 before = m_pasteboard->changeCount();
            ASSERT_TRUE(cliptest::xclipCopy(offer.first().second, offer.first().first)) << name;
            ASSERT_TRUE(testsupport::waitFor([&] { return m_pasteboard->changeCount() != before; })) << name;
        } else {
            const quint64 before = m_pasteboard->changeCount();
            owner.emplace(folder.path(), offer);
            ASSERT_TRUE(testsupport::waitFor([&] { return m_pasteboard->changeCount() != before; })) << name;
        }
        const TWPasteboardSnapshot read = m_pasteboard->snapshot();
        // Qt hears of the new owner through its own connection, which may lag behind the reader's.
        TWPasteboardSnapshot throughQt = TWPasteboard(TWPasteboard::Reading::ThroughQt).snapshot();
        testsupport::waitFor([&] {
            throughQt = TWPasteboard(TWPasteboard::Reading::ThroughQt).snapshot();
            return throughQt.changeCount() == read.changeCount();
        });
        EXPECT_EQ(read.changeCount(), throughQt.changeCount()) << name;
        ASSERT_EQ(read.items().size(), 1) << name;
        ASSERT_EQ(throughQt.items().size(), 1) << name;
        EXPECT_EQ(read.items().first().formats(), throughQt.items().first().formats()) << name;
        for (const QString &type : TWPasteboard::mimeTypesToRead(read.items().first().formats()))
            EXPECT_EQ(read.items().first().dataForMimeType(type), throughQt.items().first().dataForMimeType(type))
                << name << " " << type.toStdString();
    }
}

TEST_F(PasteboardTest, TheSameContentOfferedInAnotherFormatOrderIsNoNewChange)
{
    const auto offer = [&](const QList<QPair<QString, QByteArray>> &formats) {
        const quint64 before = m_pasteboard->changeCount();
        cliptest::qtCopy(formats);
        EXPECT_TRUE(testsupport::waitFor([&] { return m_pasteboard->changeCount() != before; }));
        return m_pasteboard->changeCount();
    };
    const QPair<QString, QByteArray> html{QStringLiteral("text/html"), "<b>same</b>"};
    const QPair<QString, QByteArray> text{QStringLiteral("text/plain"), "same"};
    const quint64 first = offer({html, text});
    EXPECT_NE(first, 0u);
    offer({{QStringLiteral("text/plain"), "something else"}});
    EXPECT_EQ(offer({text, html}), first);
}

TEST_F(PasteboardTest, AnImageOfferedInSeveralFormatsIsReadOnceInTheFirstOnly)
{
    const QImage image = cliptest::halves(QSize(64, 48));
    auto *mimeData = new CountingMimeData;
    // As an image editor offers a picture: the same pixels in several encodings.
    mimeData->setData(QStringLiteral("image/tiff"), cliptest::encoded(image, "TIFF"));
    mimeData->setData(QStringLiteral("image/png"), cliptest::encoded(image, "PNG"));
    mimeData->setData(QStringLiteral("image/jpeg"), cliptest::encoded(image, "JPEG"));
    mimeData->setData(QStringLiteral("text/plain"), "picture.png");
    const quint64 before = m_pasteboard->changeCount();
    QGuiApplication::clipboard()->setMimeData(mimeData, QClipboard::Clipboard);
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return m_pasteboard->changeCount() != before && !m_pasteboard->snapshot().isEmpty(); }));

    const TWPasteboardSnapshot snapshot = m_pasteboard->snapshot();
    ASSERT_EQ(snapshot.items().size(), 1);
    EXPECT_EQ(snapshot.items().first().firstImageType(), TWPasteboardTypePNG);
    EXPECT_EQ(snapshot.items().first().dataForPasteboardType(TWPasteboardTypePNG),
              cliptest::encoded(image, "PNG"));
    EXPECT_EQ(snapshot.string(), QStringLiteral("picture.png"));
    // Each encoding of a large picture is its whole size again: only the one clipped is fetched, once.
    EXPECT_EQ(mimeData->reads.count(QStringLiteral("image/png")), 1) << mimeData->reads.join(u' ').toStdString();
    EXPECT_FALSE(mimeData->reads.contains(QStringLiteral("image/jpeg")));
    EXPECT_FALSE(mimeData->reads.contains(QStringLiteral("image/tiff")));
}

TEST_F(PasteboardTest, ContentMarkedSecretIsNeverRead)
{
    const auto offerSecret = [&](const QByteArray &password) {
        auto *mimeData = new CountingMimeData;
        mimeData->setData(QStringLiteral("text/plain"), password);
        mimeData->setData(TWPasteboardPasswordManagerHintFormat, "secret");
        QGuiApplication::clipboard()->setMimeData(mimeData, QClipboard::Clipboard);
        EXPECT_TRUE(testsupport::waitFor([&] { return m_pasteboard->snapshot().isSecret(); }));
        EXPECT_FALSE(mimeData->reads.contains(QStringLiteral("text/plain")))
            << mimeData->reads.join(u' ').toStdString();
        return m_pasteboard->snapshot();
    };
    const TWPasteboardSnapshot snapshot = offerSecret("correct horse battery staple");
    EXPECT_TRUE(snapshot.isEmpty());
    EXPECT_TRUE(snapshot.string().isNull());
    EXPECT_EQ(snapshot.summary(), QStringLiteral("secret"));
    EXPECT_NE(snapshot.changeCount(), 0u);

    // Another hint value is ordinary content.
    cliptest::qtCopy(
        {{QStringLiteral("text/plain"), "public"}, {TWPasteboardPasswordManagerHintFormat, "other"}});
    ASSERT_TRUE(testsupport::waitFor([&] { return m_pasteboard->snapshot().string() == QLatin1String("public"); }));
    EXPECT_FALSE(m_pasteboard->snapshot().isSecret());

    // The count covers the offered formats only: another secret in the same formats is the same count.
    EXPECT_EQ(offerSecret("another password").changeCount(), snapshot.changeCount());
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

// Another program copies while a read is under way: what the first owner was asked for is its own,
// and the new copy is read after it, as a change of its own.
TEST_F(PasteboardTest, ACopyMadeWhileTheClipboardIsReadIsReadAfterIt)
{
    const cliptest::ReportedSnapshots reported(*m_pasteboard);
    bool tookOver = false;
    auto *mimeData = new ReplacedOwnerMimeData(QStringLiteral("text/plain"), "copied during the read", &tookOver);
    mimeData->setData(QStringLiteral("text/plain"), "the first copy");
    QGuiApplication::clipboard()->setMimeData(mimeData, QClipboard::Clipboard);
    ASSERT_TRUE(testsupport::waitFor([&] { return reported.snapshots().size() == 2; }))
        << reported.strings().join(u'|').toStdString();
    EXPECT_TRUE(tookOver);
    EXPECT_EQ(reported.strings(), (QStringList{QStringLiteral("the first copy"), QStringLiteral("copied during the read")}));
}

// Another program copies between the formats of a read: the formats after the change would come
// from it. No snapshot mixes the two; the new copy is read whole.
TEST_F(PasteboardTest, ACopyMadeBetweenTheFormatsOfAReadGivesNoMixedSnapshot)
{
    const cliptest::ReportedSnapshots reported(*m_pasteboard);
    bool tookOver = false;
    auto *mimeData = new ReplacedOwnerMimeData(QStringLiteral("text/html"), "plain words", &tookOver);
    mimeData->setData(QStringLiteral("text/html"), "<p>the page</p>");
    mimeData->setData(QStringLiteral("text/plain"), "the page");
    QGuiApplication::clipboard()->setMimeData(mimeData, QClipboard::Clipboard);
    ASSERT_TRUE(testsupport::waitFor([&] {
        return !reported.snapshots().isEmpty() && reported.snapshots().last().string() == QLatin1String("plain words");
    })) << reported.strings().join(u'|').toStdString();
    EXPECT_TRUE(tookOver);
    for (const TWPasteboardSnapshot &snapshot : reported.snapshots())
        EXPECT_FALSE(snapshot.webArchive() && snapshot.string() == QLatin1String("plain words"))
            << snapshot.summary().toStdString();
    EXPECT_FALSE(reported.snapshots().last().webArchive());
}

// Another program's large copy is being handed over, slowly, in pieces, until the test releases it.
class SlowLargeCopyTest : public PasteboardTest
{
public:
    using Owner = cliptest::IncrementalTextOwner;

    void startLargeCopy(qsizetype size)
    {
        m_large = largeText(size);
        m_first.emplace(m_large, Owner::Handing::Slowly);
        ASSERT_TRUE(m_first->owns());
        ASSERT_TRUE(testsupport::waitFor([&] { return m_first->handingOver(); }));
    }

    QByteArray m_large;
    std::optional<Owner> m_first;
};

// A third copy replaces a second (its owner gone) before the large one has arrived: the second is
// read as soon as it is made, and each arrives whole, in the order copied.
TEST_F(SlowLargeCopyTest, CopiesMadeMeanwhileAreEachReadInOrder)
{
    const cliptest::ReportedSnapshots reported(*m_pasteboard);
    ASSERT_NO_FATAL_FAILURE(startLargeCopy(1024 * 1024));
    {
        Owner second("the second copy", Owner::Handing::AtOnce);
        ASSERT_TRUE(second.owns());
        ASSERT_TRUE(testsupport::waitFor([&] { return second.handedOver() == 1; }))
            << "the second copy was not read while the first was handed over";
        ASSERT_TRUE(cliptest::xclipTakesOverFrom("the third copy"));
    }
    EXPECT_TRUE(m_first->handingOver());
    m_first->release();
    ASSERT_TRUE(testsupport::waitFor([&] { return reported.snapshots().size() == 3; }))
        << reported.strings().join(u'|').left(200).toStdString();
    EXPECT_EQ(m_first->handedOver(), 1);
    EXPECT_EQ(reported.strings(), (QStringList{QString::fromUtf8(m_large), QStringLiteral("the second copy"),
                                               QStringLiteral("the third copy")}));
}

// A program changes the clipboard's owner again and again meanwhile: no more reads are under way at
// once than the bound, and the owners that come past it are read as one, the newest, once a read
// ends.
TEST_F(SlowLargeCopyTest, OwnerChangesPastTheReadsUnderWayAreReadAsOne)
{
    const cliptest::ReportedSnapshots reported(*m_pasteboard);
    ASSERT_NO_FATAL_FAILURE(startLargeCopy(256 * 1024));
    QStringList expected{QString::fromUtf8(m_large)};
    std::vector<std::unique_ptr<Owner>> later;
    ASSERT_NO_FATAL_FAILURE(copyPastTheReadBound(later, expected));
    m_first->release();
    ASSERT_TRUE(testsupport::waitFor([&] { return reported.snapshots().size() == expected.size(); }))
        << reported.strings().join(u'|').right(200).toStdString();
    EXPECT_EQ(reported.strings(), expected);
    EXPECT_EQ(later.back()->handedOver(), 0);
}

// The GUI thread is busy while other programs copy: what was read waits in the layer for it, holding
// its copy, so it counts towards the reads at once, and owners past the bound are read as one once
// the GUI thread has taken what waited.
TEST_F(PasteboardTest, ReadsWaitingForTheGuiThreadCountTowardsTheBound)
{
    const cliptest::ReportedSnapshots reported(*m_pasteboard);
    QStringList expected;
    std::vector<std::unique_ptr<cliptest::IncrementalTextOwner>> later;
    ASSERT_NO_FATAL_FAILURE(copyPastTheReadBound(later, expected, 0));
    ASSERT_TRUE(testsupport::waitFor([&] { return reported.snapshots().size() == expected.size(); }))
        << reported.strings().join(u'|').toStdString();
    EXPECT_EQ(reported.strings(), expected);
    EXPECT_EQ(later.back()->handedOver(), 0);
}

// The reader on its own, delivering to the test, which holds the delivery of a large copy for as long
// as it needs: as long as converting and fingerprinting a large copy take on any machine.
class HeldDeliveryTest : public ::testing::Test
{
public:
    using Owner = cliptest::IncrementalTextOwner;

    void SetUp() override
    {
        if (!cliptest::hasXDisplay())
            GTEST_SKIP() << "needs an X display";
        m_reader =
            TWX11ClipboardReader::start({}, [this](TWX11ClipboardReader::Read read) { delivered(read); });
        ASSERT_TRUE(m_reader);
        // What an earlier test left on the clipboard.
        ASSERT_TRUE(testsupport::waitFor([&] { return snapshots().size() == 1; }));
    }
    void TearDown() override
    {
        // However the test ended, before the reader stops.
        release();
        m_reader.reset();
        TWX11ClipboardReader::setTransferCapsForTesting(0, std::chrono::milliseconds(0));
    }

    // Another program copies a large text; its delivery is held once it is converted.
    void copyLargeAndHoldIt()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_large = largeText(4 * 1024 * 1024);
        }
        m_first.emplace(m_large, Owner::Handing::Slowly);
        ASSERT_TRUE(m_first->owns());
        m_first->release();
        ASSERT_TRUE(testsupport::waitFor([&] {
            const std::lock_guard lock(m_mutex);
            return m_largeHeld;
        }));
    }
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }
    // The texts delivered since the test began.
    QStringList strings()
    {
        QStringList texts;
        for (const TWPasteboardSnapshot &snapshot : snapshots().mid(1))
            texts.append(snapshot.string());
        return texts;
    }
    QList<TWPasteboardSnapshot> snapshots()
    {
        const std::lock_guard lock(m_mutex);
        return m_snapshots;
    }

    QByteArray m_large;
    std::optional<Owner> m_first;

private:
    void delivered(const TWX11ClipboardReader::Read &read)
    {
        if (!read.snapshot)
            return;
        std::unique_lock lock(m_mutex);
        m_snapshots.append(*read.snapshot);
        if (!m_large.isEmpty() && read.snapshot->isStringLongerThan(m_large.size() - 1)) {
            m_largeHeld = true;
            m_changed.wait(lock, [&] { return m_released; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<TWPasteboardSnapshot> m_snapshots;
    bool m_largeHeld = false;
    bool m_released = false;
    std::unique_ptr<TWX11ClipboardReader> m_reader;
};

// A copy made while a large one is handed over, and replaced before that ends (its owner gone, as
// xclip's), is read all the same.
TEST_F(HeldDeliveryTest, ACopyReplacedWhileALargeOneIsHandedOverIsRead)
{
    ASSERT_NO_FATAL_FAILURE(copyLargeAndHoldIt());
    {
        Owner second("the second copy", Owner::Handing::AtOnce);
        ASSERT_TRUE(second.owns());
        EXPECT_TRUE(testsupport::waitFor([&] { return second.handedOver() == 1; }))
            << "the second copy was not read while the first was handed over";
        ASSERT_TRUE(cliptest::xclipTakesOverFrom("the third copy"));
    }
    release();
    ASSERT_TRUE(testsupport::waitFor([&] { return strings().size() == 3; }))
        << strings().join(u'|').right(100).toStdString();
    EXPECT_EQ(strings(), (QStringList{QString::fromUtf8(m_large), QStringLiteral("the second copy"),
                                      QStringLiteral("the third copy")}));
}

// Reads waiting to be handed over hold their copies: they count towards the reads at once, and
// owners past the bound are read as one once a read is delivered.
TEST_F(HeldDeliveryTest, ReadsWaitingToBeHandedOverCountTowardsTheBound)
{
    ASSERT_NO_FATAL_FAILURE(copyLargeAndHoldIt());
    QStringList expected{QString::fromUtf8(m_large)};
    std::vector<std::unique_ptr<Owner>> later;
    ASSERT_NO_FATAL_FAILURE(copyPastTheReadBound(later, expected));
    release();
    ASSERT_TRUE(testsupport::waitFor([&] { return strings().size() == expected.size(); }))
        << strings().join(u'|').right(200).toStdString();
    EXPECT_EQ(strings(), expected);
    EXPECT_EQ(later.back()->handedOver(), 0);
}

// A copy held on its way to be clipped keeps its bytes within the one total of the reads under
// way: the next copy, which would take them past it, is refused.
TEST_F(HeldDeliveryTest, CopiesHeldOnTheirWayCountInTheTotal)
{
    constexpr qint64 kTotal = 6 * 1024 * 1024;
    TWX11ClipboardReader::setTransferCapsForTesting(kTotal, std::chrono::milliseconds(0));
    TWX11ClipboardReader::resetPeaksForTesting();
    const std::shared_ptr<platform::CaptureSink> log = platform::Logging::setUpForTesting();
    ASSERT_NO_FATAL_FAILURE(copyLargeAndHoldIt());
    Owner next(largeText(3 * 1024 * 1024), Owner::Handing::Slowly);
    ASSERT_TRUE(next.owns());
    next.release();
    // Refused before the held one is let go.
    ASSERT_TRUE(testsupport::waitFor([&] {
        platform::Logging::flush();
        return log->contains(
            QStringLiteral("sent more than the copies read at once may hold together (%1 bytes) for text/plain")
                .arg(kTotal));
    })) << next.handedOver();
    release();
    ASSERT_TRUE(testsupport::waitFor([&] { return strings().size() == 2; }));
    EXPECT_EQ(strings().first(), QString::fromUtf8(m_large));
    EXPECT_TRUE(strings().last().isEmpty()) << strings().last().size();
    // Taken: its bytes are given back, and the next copy as large as the refused one is read whole.
    const QByteArray again = largeText(3 * 1024 * 1024 + 1);
    Owner after(again, Owner::Handing::Slowly);
    ASSERT_TRUE(after.owns());
    after.release();
    ASSERT_TRUE(testsupport::waitFor([&] { return strings().size() == 3; }));
    EXPECT_EQ(strings().last(), QString::fromUtf8(again));
    EXPECT_LE(TWX11ClipboardReader::peaksForTesting().bytes, kTotal);
}

// This program's own copy is answered by its GUI thread, which never waits for the read: a large
// one comes back whole, piece by piece.
TEST_F(PasteboardTest, SetStringPutsTextOnTheClipboardAndReadsItBack)
{
    for (const QString &text : {QStringLiteral("https://example.com/article"),
                                QString::fromUtf8(largeText(3 * 1024 * 1024))}) {
        m_pasteboard->setString(text);
        EXPECT_TRUE(m_pasteboard->isReading());
        ASSERT_TRUE(testsupport::waitFor([&] { return !m_pasteboard->isReading(); }));
        EXPECT_EQ(m_pasteboard->snapshot().string(), text) << text.size();
    }
}

class QtPasteboardTest : public PasteboardTest
{
public:
    void SetUp() override
    {
        if (!cliptest::hasXDisplay())
            GTEST_SKIP() << "needs an X display";
        m_pasteboard = std::make_unique<TWPasteboard>(TWPasteboard::Reading::ThroughQt);
    }
};

TEST_F(QtPasteboardTest, ACopyMadeBeforeQtSawTheNewOwnerGivesNoMixedSnapshot)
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

TEST_F(QtPasteboardTest, AnOwnerThatAnswersDifferentlyEachTimeIsTakenAtTheSecondTry)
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
