/*
 * Wraps one QSettings object behind a mutex and maps each typed setting onto a fixed key, with
 * defaults for absent values. Every read and write takes the lock. Every write is followed at once
 * by synchronize, which saves to disk, recovers from the error state QSettings keeps once a save
 * fails, and then keeps the file readable by its owner only. The device idiom is held apart from
 * the file in a process-wide atomic, so it is never saved.
 */
#include "Models/TWSettings.h"

#include "platform/Error.h"
#include "platform/Logging.h"
#include "webcontent/TWENMLHelper.h"

#include <QFile>
#include <QSettings>

#include <atomic>

namespace {

// Phone until setDeviceIdiom is called, so an early reader gets list mode by default.
std::atomic<TWDeviceIdiom> g_deviceIdiom{TWDeviceIdiom::Phone};

const QString kDefaultEvernoteServiceHost = QStringLiteral("www.evernote.com");
// Equals 2, which sound() answers for an absent key.
constexpr quint64 kDefaultSound = TWSoundNotificationsOnly;

// The file holds the consumer secret when it is configured there, so only its owner may read it.
void restrictToOwner(const QString &fileName)
{
    // Permissions are set only when they differ. A file that does not exist yet is skipped;
    // synchronize calls this again after the file has been written.
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    if (QFile::exists(fileName) && QFile::permissions(fileName) != ownerOnly)
        QFile::setPermissions(fileName, ownerOnly);
}

QString environmentFirst(const char *variable, const QString &stored)
{
    // An empty variable counts as unset, so setting TARNWICK_EVERNOTE_CONSUMER_KEY to "" falls
    // back to the stored value.
    const QString fromEnvironment = qEnvironmentVariable(variable);
    return fromEnvironment.isEmpty() ? stored : fromEnvironment;
}

} // namespace

TWSettings &TWSettings::sharedSettings()
{
    // A function-local static is created once, even if the first calls race. It is never deleted.
    // Organisation and application are both "Tarnwick".
    static TWSettings *settings =
        new TWSettings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                   QStringLiteral("Tarnwick"), QStringLiteral("Tarnwick")),
                       applicationVersion());
    return *settings;
}

TWSettings::TWSettings(const QString &filePath, const QString &bundleVersion)
    : TWSettings(std::make_unique<QSettings>(filePath, QSettings::IniFormat), bundleVersion)
{
}

TWSettings::TWSettings(std::unique_ptr<QSettings> settings, const QString &bundleVersion)
    : m_bundleVersion(bundleVersion), m_settings(std::move(settings))
{
    // An existing file from an earlier run gets owner-only permissions before anything is read.
    restrictToOwner(m_settings->fileName());
}

TWSettings::~TWSettings() = default;

void TWSettings::setDeviceIdiom(TWDeviceIdiom idiom)
{
    g_deviceIdiom.store(idiom);
}

TWDeviceIdiom TWSettings::deviceIdiom()
{
    return g_deviceIdiom.load();
}

bool TWSettings::deviceIsPad()
{
    return deviceIdiom() == TWDeviceIdiom::Pad;
}

QString TWSettings::applicationVersion()
{
    return QStringLiteral(TARNWICK_VERSION);
}

QString TWSettings::fileName() const
{
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

QVariant TWSettings::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->value(key);
}

bool TWSettings::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

void TWSettings::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    // The write and the save happen under one lock, so no other thread's change falls between
    // them.
    m_settings->setValue(key, value);
    synchronize();
}

void TWSettings::remove(const QStringList &keys)
{
    std::lock_guard lock(m_mutex);
    // All keys go before the single save, so other threads see either none or all of them removed.
    for (const QString &key : keys)
        m_settings->remove(key);
    synchronize();
}

namespace {

// A settings object that keeps `failed`'s values (what the file holds and what it could not write)
// on the same file, with no error of its own.
std::unique_ptr<QSettings> freshSettingsLike(QSettings &failed)
{
    // The new object reads the file as it is on disk. Keys found there but no longer in the failed
    // object were removed in memory without being saved, so they are dropped. Then every value of
    // the failed object is copied over, and the next sync writes both changes.
    auto fresh = std::make_unique<QSettings>(failed.fileName(), failed.format());
    const QStringList kept = failed.allKeys();
    for (const QString &key : fresh->allKeys())
        if (!kept.contains(key))
            fresh->remove(key);
    for (const QString &key : kept)
        fresh->setValue(key, failed.value(key));
    return fresh;
}

} // namespace

void TWSettings::synchronize()
{
    // QSettings keeps the first error it met for its whole life: each save is judged by an object
    // of its own once one has failed.
    if (m_settings->status() != QSettings::NoError)
        m_settings = freshSettingsLike(*m_settings);
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        TW_LOG_WARN(QStringLiteral("cannot write the settings file %1").arg(m_settings->fileName()));
        // The object stays in its error state, so the next save replaces it again and retries the
        // write.
        return;
    }
    // Only after a successful save, since the file may exist only now.
    restrictToOwner(m_settings->fileName());
}

QDateTime TWSettings::dateValue(const QString &key) const
{
    // An absent key gives an invalid QVariant and so an invalid QDateTime.
    return value(key).toDateTime();
}

void TWSettings::setDateValue(const QString &key, const QDateTime &date)
{
    if (date.isValid())
        setValue(key, date);
    else
        remove({key});
}

quint64 TWSettings::unsignedValue(const QString &key) const
{
    // Absent or non-numeric values read as 0.
    return value(key).toULongLong();
}

quint64 TWSettings::pasteboardLastChangeCount() const
{
    return unsignedValue(TWSettingsPasteboardLastChangeCountKey);
}

void TWSettings::setPasteboardLastChangeCount(quint64 count)
{
    setValue(TWSettingsPasteboardLastChangeCountKey, count);
}

QDateTime TWSettings::lastUpdateNotebooksAt() const
{
    return dateValue(TWSettingsLastUpdateNotebooksAtKey);
}

void TWSettings::setLastUpdateNotebooksAt(const QDateTime &date)
{
    setDateValue(TWSettingsLastUpdateNotebooksAtKey, date);
}

QDateTime TWSettings::lastUpdateTagsAt() const
{
    return dateValue(TWSettingsLastUpdateTagsAtKey);
}

void TWSettings::setLastUpdateTagsAt(const QDateTime &date)
{
    setDateValue(TWSettingsLastUpdateTagsAtKey, date);
}

QDateTime TWSettings::rateLimitEndsAt() const
{
    return dateValue(TWSettingsRateLimitEndsAtKey);
}

void TWSettings::setRateLimitEndsAt(const QDateTime &date)
{
    setDateValue(TWSettingsRateLimitEndsAtKey, date);
}

bool TWSettings::useLocation() const
{
    return value(TWSettingsUseLocationKey).toBool();
}

void TWSettings::setUseLocation(bool useLocation)
{
    setValue(TWSettingsUseLocationKey, useLocation);
}

std::optional<bool> TWSettings::callbackSchemeAllowed(const QString &scheme) const
{
    // The key is a child of the group, such as "CallbackSchemes/https". Lower-casing makes "HTTPS"
    // and "https" one entry.
    const QVariant stored = value(TWSettingsCallbackSchemesKey + QLatin1Char('/') + scheme.toLower());
    // Absent means not asked yet, which differs from a stored false.
    return stored.isValid() ? std::optional<bool>(stored.toBool()) : std::nullopt;
}

void TWSettings::setCallbackSchemeAllowed(const QString &scheme, bool allowed)
{
    setValue(TWSettingsCallbackSchemesKey + QLatin1Char('/') + scheme.toLower(), allowed);
}

QString TWSettings::defaultNotebookName() const
{
    const QVariant stored = value(TWSettingsDefaultNotebookAtKey);
    // An absent key gives a null string, while a stored "" comes back as an empty, non-null
    // string.
    return stored.isValid() ? stored.toString() : QString();
}

void TWSettings::setDefaultNotebookName(const QString &name)
{
    // Only a null name removes the key; an empty but non-null name is stored.
    if (name.isNull())
        remove({TWSettingsDefaultNotebookAtKey});
    else
        setValue(TWSettingsDefaultNotebookAtKey, name);
}

QStringList TWSettings::defaultTagsName() const
{
    // An empty list comes back from the file as no value at all; the key's presence is what counts.
    return value(TWSettingsDefaultTagsAtKey).toStringList();
}

void TWSettings::setDefaultTagsName(const QStringList &names)
{
    QStringList cleaned;
    cleaned.reserve(names.size());
    for (const QString &name : names) {
        const QString tag = TWENMLHelper::tagNameWithString(name.trimmed());
        // Names the helper turns into a null string are dropped.
        if (!tag.isNull())
            cleaned.append(tag);
    }
    // Qt compares null and empty strings as equal, so this matches a cleaned list of exactly one
    // empty name. An empty input list leaves cleaned empty, which does not match and is stored;
    // two empty names do not match either.
    if (cleaned == QStringList{QString()})
        remove({TWSettingsDefaultTagsAtKey});
    else
        setValue(TWSettingsDefaultTagsAtKey, cleaned);
}

quint64 TWSettings::sound() const
{
    const QVariant stored = value(TWSettingsSoundEnabledKey);
    // A stored value is returned without checking that it is a TWSoundMode.
    return stored.isValid() ? stored.toULongLong() : kDefaultSound;
}

void TWSettings::setSound(quint64 sound)
{
    setValue(TWSettingsSoundEnabledKey, sound);
}

QString TWSettings::collectionViewMode() const
{
    const QVariant stored = value(TWSettingsCollectionViewModeKey);
    if (stored.isValid())
        return stored.toString();
    // The default follows the idiom at call time and is not written to the file.
    return deviceIsPad() ? TWCollectionViewModeTiles : TWCollectionViewModeList;
}

void TWSettings::setCollectionViewMode(const QString &mode)
{
    // The value is checked before any write, so a bad mode leaves the file unchanged.
    if (mode != TWCollectionViewModeList && mode != TWCollectionViewModeTiles)
        throw platform::Exception(platform::kInvalidArgumentException,
                                  QStringLiteral("invalid mode: %1").arg(mode));
    setValue(TWSettingsCollectionViewModeKey, mode);
}

quint64 TWSettings::numberOfSentClip() const
{
    return unsignedValue(TWSettingsNumberOfSentClipKey);
}

void TWSettings::setNumberOfSentClip(quint64 count)
{
    setValue(TWSettingsNumberOfSentClipKey, count);
}

quint64 TWSettings::numberOfSentClipWithCurrentVersion() const
{
    // The key includes the version, such as "NumberOfCurrentVersionSentClipKey.1.2" for version
    // "1.2". A new version therefore starts again at 0.
    return unsignedValue(currentVersionSentClipKey());
}

void TWSettings::setNumberOfSentClipWithCurrentVersion(quint64 count)
{
    setValue(currentVersionSentClipKey(), count);
}

bool TWSettings::isReviewedAtThisVersion() const
{
    // Absent reads as false, so each new version starts unreviewed.
    return value(currentVersionReviewedKey()).toBool();
}

void TWSettings::setReviewedAtThisVersion(bool reviewed)
{
    setValue(currentVersionReviewedKey(), reviewed);
}

QString TWSettings::supportEmailAddress() const
{
    return value(TWSettingsSupportEmailAddressKey).toString();
}

QString TWSettings::feedbackEmailAddress() const
{
    return value(TWSettingsFeedbackEmailAddressKey).toString();
}

QString TWSettings::contactPageAddress() const
{
    return value(TWSettingsContactPageAddressKey).toString();
}

void TWSettings::setSupportAddresses(const QString &supportEmail, const QString &feedbackEmail,
                                     const QString &contactPage)
{
    // Three separate writes, each with its own lock and save, so another thread may see only some
    // of them updated.
    setValue(TWSettingsSupportEmailAddressKey, supportEmail);
    setValue(TWSettingsFeedbackEmailAddressKey, feedbackEmail);
    setValue(TWSettingsContactPageAddressKey, contactPage);
}

void TWSettings::logout()
{
    // One remove call, so the four keys go in a single save.
    remove({TWSettingsLastUpdateNotebooksAtKey, TWSettingsLastUpdateTagsAtKey, TWSettingsDefaultNotebookAtKey,
            TWSettingsDefaultTagsAtKey});
}

QString TWSettings::currentVersionSentClipKey() const
{
    return QStringLiteral("%1.%2").arg(TWSettingsCurrentVersionSentClipStem, m_bundleVersion);
}

QString TWSettings::currentVersionReviewedKey() const
{
    return QStringLiteral("%1.%2").arg(TWSettingsCurrentVersionReviewedStem, m_bundleVersion);
}

QString TWSettings::evernoteServiceHost() const
{
    const QString host = value(TWSettingsEvernoteServiceHostKey).toString();
    // An empty stored host also falls back to the default.
    return host.isEmpty() ? kDefaultEvernoteServiceHost : host;
}

QString TWSettings::storePageAddress() const
{
    return value(TWSettingsStorePageAddressKey).toString();
}

void TWSettings::setStorePageAddress(const QString &address)
{
    setValue(TWSettingsStorePageAddressKey, address);
}

QString TWSettings::socialPageAddress() const
{
    return value(TWSettingsSocialPageAddressKey).toString();
}

void TWSettings::setSocialPageAddress(const QString &address)
{
    setValue(TWSettingsSocialPageAddressKey, address);
}

QByteArray TWSettings::windowGeometry() const
{
    // Absent reads as an empty byte array.
    return value(TWSettingsWindowGeometryKey).toByteArray();
}

void TWSettings::setWindowGeometry(const QByteArray &geometry)
{
    setValue(TWSettingsWindowGeometryKey, geometry);
}

QString TWSettings::evernoteConsumerKey() const
{
    // The variable wins whenever it is non-empty, whatever the file holds.
    return environmentFirst("TARNWICK_EVERNOTE_CONSUMER_KEY",
                            value(TWSettingsEvernoteConsumerKeyKey).toString());
}

QString TWSettings::evernoteConsumerSecret() const
{
    return environmentFirst("TARNWICK_EVERNOTE_CONSUMER_SECRET",
                            value(TWSettingsEvernoteConsumerSecretKey).toString());
}
