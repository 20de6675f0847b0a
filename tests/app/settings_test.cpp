/*
 * Tests for TWSettings, a settings object kept in an INI file, covering idiom-dependent defaults,
 * cleaning of default tag names, validation of the collection view mode, logout, survival across a
 * reopen, counters kept per app version, environment precedence for service credentials, and the
 * reporting of failed writes. Each test works on its own SettingsFile and reopens it to see what a
 * restarted app would read. storedKeys opens the file through a separate QSettings, so its checks
 * show what TWSettings actually wrote rather than what its getters return. IdiomScope and
 * EnvironmentScope change process-wide state and restore it in their destructors, so later tests
 * start from the phone idiom and the original environment.
 */
#include "AppTestSupport.h"

#include "Models/TWSettings.h"
#include "platform/CaptureSink.h"
#include "platform/Error.h"
#include "platform/Logging.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>


using apptest::SettingsFile;

namespace {

// Sets the idiom for one test and puts the phone back afterwards.
struct IdiomScope
{
    // The idiom is static and process-wide; the destructor always resets it to Phone, whatever was
    // in force before.
    explicit IdiomScope(TWDeviceIdiom idiom) { TWSettings::setDeviceIdiom(idiom); }
    ~IdiomScope() { TWSettings::setDeviceIdiom(TWDeviceIdiom::Phone); }
};

// A fresh QSettings on the same path shows the keys present in the file, independent of the
// TWSettings object under test.
QStringList storedKeys(const QString &path)
{
    QSettings raw(path, QSettings::IniFormat);
    return raw.allKeys();
}

// Environment variables for one test, restored afterwards.
class EnvironmentScope
{
public:
    // Records the variable's current value, and whether it was set at all, before overwriting it.
    void set(const char *name, const QByteArray &value)
    {
        m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, value);
    }
    ~EnvironmentScope()
    {
        for (const Saved &saved : m_saved) {
            if (saved.wasSet)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

private:
    struct Saved
    {
        // Only the pointer is kept, so the name passed in must outlive the scope; string literals
        // do.
        const char *name;
        QByteArray value;
        // Distinguishes a variable that was unset from one set to an empty value, so the
        // destructor can unset it rather than write an empty string.
        bool wasSet;
    };
    QList<Saved> m_saved;
};

} // namespace

TEST(TWSettingsTest, FreshInstallDefaultsOnPhoneAndPad)
{
    // Each idiom gets its own fresh file, since the scope and the file are both created inside the
    // loop.
    for (const TWDeviceIdiom idiom : {TWDeviceIdiom::Phone, TWDeviceIdiom::Pad}) {
        IdiomScope scope(idiom);
        SettingsFile file;
        TWSettings &settings = file.settings();
        const bool pad = idiom == TWDeviceIdiom::Pad;
        EXPECT_EQ(TWSettings::deviceIsPad(), pad);
        // Only the collection view mode depends on the idiom: tiles on a pad, list on a phone.
        EXPECT_EQ(settings.collectionViewMode(), pad ? QStringLiteral("tiles") : QStringLiteral("list"));
        EXPECT_EQ(settings.sound(), 2u);
        EXPECT_FALSE(settings.useLocation());
        EXPECT_EQ(settings.defaultTagsName(), QStringList());
        EXPECT_TRUE(settings.defaultNotebookName().isNull());
        EXPECT_EQ(settings.numberOfSentClip(), 0u);
        EXPECT_EQ(settings.numberOfSentClipWithCurrentVersion(), 0u);
        EXPECT_FALSE(settings.isReviewedAtThisVersion());
        EXPECT_EQ(settings.pasteboardLastChangeCount(), 0u);
        // Timestamps that were never stored read back as invalid QDateTime values.
        EXPECT_FALSE(settings.lastUpdateNotebooksAt().isValid());
        EXPECT_FALSE(settings.lastUpdateTagsAt().isValid());
        EXPECT_FALSE(settings.rateLimitEndsAt().isValid());
        EXPECT_EQ(settings.evernoteServiceHost(), QStringLiteral("www.evernote.com"));
        // Reading writes nothing.
        EXPECT_TRUE(storedKeys(file.path()).isEmpty());
    }
}

TEST(TWSettingsTest, DefaultTagsAreTrimmedAndCleanedAndOneEmptyNameRemovesThem)
{
    const QString longName(150, QLatin1Char('t'));
    struct Case
    {
        QStringList in;
        bool stored;
        QStringList out;
    } cases[] = {
        {{QStringLiteral("")}, false, {}},
        {{QStringLiteral(" \t\n ")}, false, {}},
        {{QStringLiteral(" , ,")}, false, {}},
        {{}, true, {}},
        {{QStringLiteral("  work "), QStringLiteral("\thome\n")},
         true,
         {QStringLiteral("work"), QStringLiteral("home")}},
        {{QStringLiteral("todo"), QStringLiteral(" ,, , ")}, true, {QStringLiteral("todo"), QString()}},
        {{QStringLiteral("a,b"), QStringLiteral("x\u200by")},
         true,
         {QStringLiteral("ab"), QStringLiteral("xy")}},
        {{longName}, true, {longName.left(100)}},
    };
    SettingsFile file;
    for (const Case &c : cases) {
        // Storing "previous" first means a case expecting no key must actually remove one, not
        // merely avoid writing it.
        file->setDefaultTagsName({QStringLiteral("previous")});
        file->setDefaultTagsName(c.in);
        // Joined input used to label failures, since several cases look alike when printed.
        const QString label = c.in.join(QLatin1Char('|'));
        EXPECT_EQ(storedKeys(file.path()).contains(TWSettingsDefaultTagsAtKey), c.stored)
            << label.toStdString();
        EXPECT_EQ(file->defaultTagsName(), c.out) << label.toStdString();
        // The file gives back what the object wrote.
        EXPECT_EQ(file.reopen().defaultTagsName(), c.out) << label.toStdString();
    }
}

// Each rejected value throws an invalid-argument exception whose reason repeats the value, and the
// file stays empty. "List" shows the check is case-sensitive, and a null string is rejected too.
TEST(TWSettingsTest, InvalidCollectionModeThrowsAndWritesNothing)
{
    SettingsFile file;
    for (const QString &bad : {QStringLiteral("grid"), QStringLiteral("List"), QString()}) {
        try {
            file->setCollectionViewMode(bad);
            ADD_FAILURE() << "no exception for " << bad.toStdString();
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.name(), platform::kInvalidArgumentException);
            EXPECT_EQ(e.reason(), QStringLiteral("invalid mode: ") + bad);
        }
        EXPECT_TRUE(storedKeys(file.path()).isEmpty());
    }
    file->setCollectionViewMode(QStringLiteral("tiles"));
    // A rejected value leaves the earlier valid mode in place.
    EXPECT_THROW(file->setCollectionViewMode(QStringLiteral("cards")), platform::Exception);
    EXPECT_EQ(file->collectionViewMode(), QStringLiteral("tiles"));
    file->setCollectionViewMode(QStringLiteral("list"));
    EXPECT_EQ(file->collectionViewMode(), QStringLiteral("list"));
}

namespace {

// Sets every writable value. The pasteboard count does not fit in 32 bits, so its round trip
// checks that the full 64-bit value is stored.
void setEveryValue(TWSettings &settings, const QDateTime &when)
{
    settings.setPasteboardLastChangeCount(0xFFFFFFFFFFull);
    settings.setLastUpdateNotebooksAt(when);
    settings.setLastUpdateTagsAt(when.addSecs(60));
    settings.setRateLimitEndsAt(when.addSecs(3600));
    settings.setUseLocation(true);
    settings.setDefaultNotebookName(QStringLiteral("Travel"));
    settings.setDefaultTagsName({QStringLiteral("a"), QStringLiteral("b")});
    settings.setSound(TWSoundPlayAll);
    settings.setCollectionViewMode(QStringLiteral("tiles"));
    settings.setNumberOfSentClip(12);
    settings.setNumberOfSentClipWithCurrentVersion(3);
    settings.setReviewedAtThisVersion(true);
}

} // namespace

TEST(TWSettingsTest, LogoutRemovesExactlyTheAccountKeys)
{
    SettingsFile file;
    setEveryValue(file.settings(), QDateTime::currentDateTimeUtc());
    const QStringList before = storedKeys(file.path());
    file->logout();
    QStringList removed;
    // A key counts as removed if it was in the file before logout and is gone after it.
    for (const QString &key : before) {
        if (!storedKeys(file.path()).contains(key))
            removed.append(key);
    }
    // Sorting makes the comparison independent of the order in which keys are stored.
    removed.sort();
    EXPECT_EQ(
        removed,
        (QStringList{QStringLiteral("DefaultNotebookAtKey"), QStringLiteral("DefaultTagsAtKey"),
                     QStringLiteral("LastUpdateNotebooksAtKey"), QStringLiteral("LastUpdateTagsAtKey")}));
    EXPECT_TRUE(file->defaultNotebookName().isNull());
    EXPECT_EQ(file->defaultTagsName(), QStringList());
    // Counters and the sound setting are not account keys, so they keep their values after logout.
    EXPECT_EQ(file->numberOfSentClip(), 12u);
    EXPECT_EQ(file->sound(), 1u);
}

TEST(TWSettingsTest, ValuesSurviveARestartAndNullValuesRemoveTheirKeys)
{
    SettingsFile file;
    // The timestamp carries milliseconds, so the comparisons after reopening check that stored
    // times keep millisecond precision.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1735000000123, Qt::UTC);
    setEveryValue(file.settings(), when);

    TWSettings &settings = file.reopen();
    EXPECT_EQ(settings.pasteboardLastChangeCount(), 0xFFFFFFFFFFull);
    EXPECT_EQ(settings.lastUpdateNotebooksAt(), when);
    EXPECT_EQ(settings.lastUpdateTagsAt(), when.addSecs(60));
    EXPECT_EQ(settings.rateLimitEndsAt(), when.addSecs(3600));
    EXPECT_TRUE(settings.useLocation());
    EXPECT_EQ(settings.defaultNotebookName(), QStringLiteral("Travel"));
    EXPECT_EQ(settings.defaultTagsName(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(settings.sound(), 1u);
    EXPECT_EQ(settings.collectionViewMode(), QStringLiteral("tiles"));
    EXPECT_EQ(settings.numberOfSentClip(), 12u);
    EXPECT_EQ(settings.numberOfSentClipWithCurrentVersion(), 3u);
    EXPECT_TRUE(settings.isReviewedAtThisVersion());

    // Setting an empty value removes its key instead of storing an empty entry.
    settings.setLastUpdateNotebooksAt({});
    settings.setRateLimitEndsAt({});
    settings.setDefaultNotebookName({});
    const QStringList keys = storedKeys(file.path());
    for (const QString &key :
         {TWSettingsLastUpdateNotebooksAtKey, TWSettingsRateLimitEndsAtKey, TWSettingsDefaultNotebookAtKey})
        EXPECT_FALSE(keys.contains(key)) << key.toStdString();
    EXPECT_FALSE(file.reopen().lastUpdateNotebooksAt().isValid());
    // The tags timestamp was not cleared, so it still reads back.
    EXPECT_EQ(file->lastUpdateTagsAt(), when.addSecs(60));

    // The file may hold the consumer secret: only its owner reads it.
    EXPECT_EQ(QFile::permissions(file.path()) & 0x0FFF, QFile::ReadUser | QFile::WriteUser);
}

// The per-version keys carry the version string. Opening as 1.1 finds fresh per-version values
// while the overall count of 9 carries over. Returning to 1.0 finds 4 and reviewed again, showing
// that the 1.1 write went to its own key.
TEST(TWSettingsTest, ANewVersionCountsAndAsksForAReviewAfresh)
{
    SettingsFile file(QStringLiteral("1.0"));
    file->setNumberOfSentClip(9);
    file->setNumberOfSentClipWithCurrentVersion(4);
    file->setReviewedAtThisVersion(true);
    EXPECT_EQ(file->currentVersionSentClipKey(), QStringLiteral("NumberOfCurrentVersionSentClipKey.1.0"));
    EXPECT_EQ(file->currentVersionReviewedKey(), QStringLiteral("reviewed.1.0"));

    TWSettings &next = file.reopen(QStringLiteral("1.1"));
    EXPECT_EQ(next.numberOfSentClipWithCurrentVersion(), 0u);
    EXPECT_FALSE(next.isReviewedAtThisVersion());
    EXPECT_EQ(next.numberOfSentClip(), 9u);
    next.setNumberOfSentClipWithCurrentVersion(1);

    TWSettings &previous = file.reopen(QStringLiteral("1.0"));
    EXPECT_EQ(previous.numberOfSentClipWithCurrentVersion(), 4u);
    EXPECT_TRUE(previous.isReviewedAtThisVersion());
}

// Values of the wrong kind are written straight into the file. They read back as their conversions
// give them rather than throwing: sound gives 0, not the fresh-install 2, and an unparseable date
// reads as invalid.
TEST(TWSettingsTest, StoredValuesOfTheWrongKindReadAsTheirConversionsGiveThem)
{
    SettingsFile file;
    {
        QSettings raw(file.path(), QSettings::IniFormat);
        raw.setValue(TWSettingsSoundEnabledKey, QStringLiteral("loud"));
        raw.setValue(TWSettingsNumberOfSentClipKey, QStringLiteral("many"));
        raw.setValue(TWSettingsLastUpdateTagsAtKey, QStringLiteral("yesterday"));
    }
    TWSettings &settings = file.reopen();
    EXPECT_EQ(settings.sound(), 0u);
    EXPECT_EQ(settings.numberOfSentClip(), 0u);
    EXPECT_FALSE(settings.lastUpdateTagsAt().isValid());
}

TEST(TWSettingsTest, ServiceConnectionValuesComeFromTheEnvironmentFirst)
{
    SettingsFile file;
    EnvironmentScope environment;
    // Empty environment values count as absent: with nothing stored either, the key and secret
    // read empty.
    environment.set("TARNWICK_EVERNOTE_CONSUMER_KEY", "");
    environment.set("TARNWICK_EVERNOTE_CONSUMER_SECRET", "");
    EXPECT_TRUE(file->evernoteConsumerKey().isEmpty());
    EXPECT_TRUE(file->evernoteConsumerSecret().isEmpty());
    {
        QSettings raw(file.path(), QSettings::IniFormat);
        raw.setValue(TWSettingsEvernoteServiceHostKey, QStringLiteral("127.0.0.1:8080"));
        raw.setValue(TWSettingsEvernoteConsumerKeyKey, QStringLiteral("stored-key"));
        raw.setValue(TWSettingsEvernoteConsumerSecretKey, QStringLiteral("stored-secret"));
    }
    TWSettings &settings = file.reopen();
    // The service host comes only from the file here, and it replaces the default host.
    EXPECT_EQ(settings.evernoteServiceHost(), QStringLiteral("127.0.0.1:8080"));
    EXPECT_EQ(settings.evernoteConsumerKey(), QStringLiteral("stored-key"));
    EXPECT_EQ(settings.evernoteConsumerSecret(), QStringLiteral("stored-secret"));

    environment.set("TARNWICK_EVERNOTE_CONSUMER_KEY", "env-key");
    environment.set("TARNWICK_EVERNOTE_CONSUMER_SECRET", "env-secret");
    // No reopen is needed, because each getter consults the environment when called, and non-empty
    // variables override the stored values.
    EXPECT_EQ(settings.evernoteConsumerKey(), QStringLiteral("env-key"));
    EXPECT_EQ(settings.evernoteConsumerSecret(), QStringLiteral("env-secret"));
}

namespace {

// Every group and other permission bit, so the check below demands that none is set.
const QFile::Permissions kGroupOrOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

// Flushes first so buffered log lines are counted, then counts the lines carrying the
// write-failure message.
int settingsWriteWarnings(platform::CaptureSink &log)
{
    platform::Logging::flush();
    int count = 0;
    for (const QString &line : log.lines())
        count += line.contains(QStringLiteral("cannot write the settings file")) ? 1 : 0;
    return count;
}

} // namespace

// One save that cannot be written (a full disk) is said once; the saves after it are judged on their
// own: written, kept only for the owner, and nothing of the failed one is lost.
TEST(TWSettingsTest, ASaveAfterAFailedOneIsJudgedOnItsOwn)
{
    const std::shared_ptr<platform::CaptureSink> log = platform::Logging::setUpForTesting();
    SettingsFile file;
    file->setPasteboardLastChangeCount(1);
    // The first save succeeds, so no warning has been logged yet.
    ASSERT_EQ(settingsWriteWarnings(*log), 0);
    {
        // The limit holds only inside this block; its end lifts it before the next save.
        testsupport::FileSizeLimit full(16);
        file->setPasteboardLastChangeCount(2);
    }
    // The failed save is reported exactly once.
    EXPECT_EQ(settingsWriteWarnings(*log), 1);
    // The file still holds keys from the earlier save, so the failed write did not empty it.
    EXPECT_FALSE(storedKeys(file.path()).isEmpty());

    file->setDefaultNotebookName(QStringLiteral("Reading"));
    EXPECT_EQ(settingsWriteWarnings(*log), 1) << "the save that succeeded is not reported as failed";
    EXPECT_EQ(QFile::permissions(file.path()) & kGroupOrOthers, QFile::Permissions()) << "kept for its owner";
    // Reopening reads the file, so both the new name and the value that failed earlier must come
    // from disk.
    TWSettings &again = file.reopen();
    EXPECT_EQ(again.defaultNotebookName(), QStringLiteral("Reading"));
    EXPECT_EQ(again.pasteboardLastChangeCount(), 2u)
        << "the value that could not be written then is written with the next save";
}
