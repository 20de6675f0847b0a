// The program's configuration and counters: the user's choices (default notebook and tags, sound
// mode, location use, collection mode), the pipeline's bookkeeping (last clipboard change handled,
// last notebook and tag refresh, end of the service's rate limit), the sent-clip counters and the
// note service's connection values. Everything lives in one QSettings file under fixed keys; no
// other class touches those keys.
//
// Every getter reads the file's current value and every setter writes through to disk at once.
// One QSettings object per TWSettings, used under a mutex, so any thread may call any method.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

class QSettings;

// The window size family chosen once at start (`--idiom=phone|pad`).
enum class TWDeviceIdiom
{
    Phone,
    Pad,
};

// Sound modes of "SoundEnabledKey".
enum TWSoundMode : quint64
{
    TWSoundPlayAll = 1,
    TWSoundNotificationsOnly = 2,
    TWSoundNone = 3,
};

inline const QString TWSettingsPasteboardLastChangeCountKey = QStringLiteral("PasteboardLastChangeCountKey");
inline const QString TWSettingsLastUpdateNotebooksAtKey = QStringLiteral("LastUpdateNotebooksAtKey");
inline const QString TWSettingsLastUpdateTagsAtKey = QStringLiteral("LastUpdateTagsAtKey");
inline const QString TWSettingsRateLimitEndsAtKey = QStringLiteral("RateLimitEndsAtKey");
inline const QString TWSettingsUseLocationKey = QStringLiteral("UseLocationKey");
inline const QString TWSettingsDefaultNotebookAtKey = QStringLiteral("DefaultNotebookAtKey");
inline const QString TWSettingsDefaultTagsAtKey = QStringLiteral("DefaultTagsAtKey");
inline const QString TWSettingsSoundEnabledKey = QStringLiteral("SoundEnabledKey");
inline const QString TWSettingsCollectionViewModeKey = QStringLiteral("CollectionViewModeKey");
inline const QString TWSettingsNumberOfSentClipKey = QStringLiteral("NumberOfSentClipKey");
inline const QString TWSettingsSupportEmailAddressKey = QStringLiteral("SupportEmailAddress");
inline const QString TWSettingsFeedbackEmailAddressKey = QStringLiteral("FeedbackEmailAddress");
inline const QString TWSettingsContactPageAddressKey = QStringLiteral("ContactPageAddress");
inline const QString TWSettingsCurrentVersionSentClipStem =
    QStringLiteral("NumberOfCurrentVersionSentClipKey");
inline const QString TWSettingsCurrentVersionReviewedStem = QStringLiteral("reviewed");
inline const QString TWSettingsEvernoteServiceHostKey = QStringLiteral("EvernoteServiceHost");
inline const QString TWSettingsEvernoteConsumerKeyKey = QStringLiteral("EvernoteConsumerKey");
inline const QString TWSettingsEvernoteConsumerSecretKey = QStringLiteral("EvernoteConsumerSecret");
inline const QString TWSettingsStorePageAddressKey = QStringLiteral("StorePageAddress");
inline const QString TWSettingsSocialPageAddressKey = QStringLiteral("SocialPageAddress");
// A group: under it, one key per answer-address scheme the user allowed (true) or refused (false).
inline const QString TWSettingsCallbackSchemesKey = QStringLiteral("CallbackSchemes");
inline const QString TWSettingsWindowGeometryKey = QStringLiteral("WindowGeometry");

inline const QString TWCollectionViewModeList = QStringLiteral("list");
inline const QString TWCollectionViewModeTiles = QStringLiteral("tiles");

class TWSettings
{
public:
    // The settings of the program's own file (native format under the XDG config folder), for the
    // project's version.
    static TWSettings &sharedSettings();

    // Settings kept in the INI file at `filePath`, as an application of version `bundleVersion`
    // would see them (tests, and a restart of the settings object).
    TWSettings(const QString &filePath, const QString &bundleVersion);
    ~TWSettings();
    TWSettings(const TWSettings &) = delete;
    TWSettings &operator=(const TWSettings &) = delete;

    // The idiom of this run; set once by the entry before anything asks.
    static void setDeviceIdiom(TWDeviceIdiom idiom);
    static TWDeviceIdiom deviceIdiom();
    static bool deviceIsPad();

    // The project's version, which names the per-version keys.
    static QString applicationVersion();

    quint64 pasteboardLastChangeCount() const;
    void setPasteboardLastChangeCount(quint64 count);

    // Dates: an invalid date removes the key, and an absent key reads as an invalid date.
    QDateTime lastUpdateNotebooksAt() const;
    void setLastUpdateNotebooksAt(const QDateTime &date);
    QDateTime lastUpdateTagsAt() const;
    void setLastUpdateTagsAt(const QDateTime &date);
    QDateTime rateLimitEndsAt() const;
    void setRateLimitEndsAt(const QDateTime &date);

    bool useLocation() const;
    void setUseLocation(bool useLocation);

    // What the user answered when another program asked to be answered through an address of
    // `scheme` (lower case, as an address's scheme is): allowed, refused, or not asked yet.
    std::optional<bool> callbackSchemeAllowed(const QString &scheme) const;
    void setCallbackSchemeAllowed(const QString &scheme, bool allowed);

    // A null name removes the key.
    QString defaultNotebookName() const;
    void setDefaultNotebookName(const QString &name);

    // Each name is trimmed and made acceptable as a tag name; a list that comes down to one empty
    // name removes the key (no default tags), any other list is stored as it came out.
    QStringList defaultTagsName() const;
    void setDefaultTagsName(const QStringList &names);

    // One of TWSoundMode; 2 when never set.
    quint64 sound() const;
    void setSound(quint64 sound);

    // "list" or "tiles"; by default "tiles" on a pad and "list" on a phone. Any other value throws
    // platform::Exception "invalid mode: <value>" and writes nothing.
    QString collectionViewMode() const;
    void setCollectionViewMode(const QString &mode);

    quint64 numberOfSentClip() const;
    void setNumberOfSentClip(quint64 count);
    quint64 numberOfSentClipWithCurrentVersion() const;
    void setNumberOfSentClipWithCurrentVersion(quint64 count);

    bool isReviewedAtThisVersion() const;
    void setReviewedAtThisVersion(bool reviewed);

    // Where the settings screen's support and feedback mails go, and the contact page it opens when
    // there is no mail program: addresses the packager or the user sets; empty when absent.
    QString supportEmailAddress() const;
    QString feedbackEmailAddress() const;
    QString contactPageAddress() const;
    void setSupportAddresses(const QString &supportEmail, const QString &feedbackEmail,
                             const QString &contactPage);

    // Forgets what belongs to the signed-out account: both refresh dates, the default notebook and
    // the default tags. Counters, modes, the change count and the rate-limit end stay.
    void logout();

    QString currentVersionSentClipKey() const;
    QString currentVersionReviewedKey() const;

    // The note service's host (setting "EvernoteServiceHost", "www.evernote.com" when absent) and
    // the API consumer key and secret: the environment variables TARNWICK_EVERNOTE_CONSUMER_KEY and
    // TARNWICK_EVERNOTE_CONSUMER_SECRET first, then the settings "EvernoteConsumerKey" and
    // "EvernoteConsumerSecret"; empty when neither has them. Key and secret are never logged.
    QString evernoteServiceHost() const;
    QString evernoteConsumerKey() const;
    QString evernoteConsumerSecret() const;

    // The project's page where users review it, and the maker's social-network page: addresses the
    // packager or the user sets; empty when absent (nothing to open).
    QString storePageAddress() const;
    void setStorePageAddress(const QString &address);
    QString socialPageAddress() const;
    void setSocialPageAddress(const QString &address);

    // The window's size and place when it was last closed or hidden (QWidget::saveGeometry's bytes).
    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray &geometry);

    // Where the values live.
    QString fileName() const;

private:
    explicit TWSettings(std::unique_ptr<QSettings> settings, const QString &bundleVersion);

    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QStringList &keys);
    QDateTime dateValue(const QString &key) const;
    void setDateValue(const QString &key, const QDateTime &date);
    quint64 unsignedValue(const QString &key) const;
    // Writes to disk now; called with m_mutex held.
    void synchronize();

    // constant after construction
    const QString m_bundleVersion;

    // only under m_mutex
    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};
