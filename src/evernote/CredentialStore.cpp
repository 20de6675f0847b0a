/*
 * Keeps the sign-in secret between runs, in the system keyring through QtKeychain when one
 * answers, otherwise in a file only the user can read. KeyringCredentialStore combines the two:
 * load tries the keyring, then the file; save writes the keyring and removes the file on success,
 * falls back to the file when no keyring answers, and keeps nothing when the user refuses; remove
 * clears both.
 */
#include "evernote/CredentialStore.h"

#include "platform/FileWrite.h"
#include "platform/Logging.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <qt6keychain/keychain.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace evernote {

namespace {

class SystemKeyring : public Keyring
{
public:
    SystemKeyring(QString service, QString key) : m_service(std::move(service)), m_key(std::move(key)) {}

    Status read(QByteArray *secret) override
    {
        QKeychain::ReadPasswordJob job(m_service);
        job.setKey(m_key);
        const Status status = run(job);
        // On any other status the caller's buffer is left as it was.
        if (status == Status::Ok)
            *secret = job.binaryData();
        return status;
    }

    Status write(const QByteArray &secret) override
    {
        QKeychain::WritePasswordJob job(m_service);
        job.setKey(m_key);
        job.setBinaryData(secret);
        return run(job);
    }

    Status remove() override
    {
        QKeychain::DeletePasswordJob job(m_service);
        job.setKey(m_key);
        return run(job);
    }

private:
    // Jobs answer through the event loop; the caller waits for the answer in a local one.
    static Status run(QKeychain::Job &job)
    {
        // The job lives on the stack, so it must not delete itself when done.
        job.setAutoDelete(false);
        QEventLoop loop;
        // Connected before start so the finish cannot be missed. While waiting only user input is
        // held back; timers and other events still run.
        QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        job.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // Only a missing entry and a refusal by the user are told apart; every other error counts
        // as no keyring.
        switch (job.error()) {
        case QKeychain::NoError:
            return Status::Ok;
        case QKeychain::EntryNotFound:
            return Status::NotFound;
        case QKeychain::AccessDeniedByUser:
            return Status::Refused;
        default:
            return Status::Unavailable;
        }
    }

    const QString m_service;
    const QString m_key;
};

} // namespace

std::unique_ptr<Keyring> makeSystemKeyring(const QString &service, const QString &key)
{
    return std::make_unique<SystemKeyring>(service, key);
}

FileCredentialStore::FileCredentialStore(QString path) : m_path(std::move(path)) {}

std::optional<QByteArray> FileCredentialStore::load()
{
    // Opened without following a link, and used only when it is a plain file of this user that nobody
    // else can read: a token others could have read is not taken up.
    const int fd =
        ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A missing file stays silent; any other failure, a link refused by O_NOFOLLOW included, is
    // logged.
    if (fd < 0) {
        if (errno != ENOENT)
            TW_LOG_WARN(
                QStringLiteral("The Evernote sign-in file %1 is not used: it cannot be opened, or it is a "
                               "link")
                    .arg(m_path));
        return std::nullopt;
    }
    struct stat info
    {
    };
    // The checks use the open descriptor, so the file checked is the one read. O_NONBLOCK keeps a
    // FIFO in its place from blocking the open, and S_ISREG then refuses it; any group or other
    // permission bit refuses the file.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        TW_LOG_WARN(
            QStringLiteral("The Evernote sign-in file %1 is not used: it is not a private file of yours")
                .arg(m_path));
        return std::nullopt;
    }
    QFile file;
    // On success QFile owns the descriptor and closes it; on failure it is closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // An empty file gives an empty secret, not nullopt.
    return file.readAll();
}

bool FileCredentialStore::save(const QByteArray &secret)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        TW_LOG_ERROR(QStringLiteral("Cannot make the folder %1 for the Evernote sign-in").arg(folder));
        return false;
    }
    // A link in the file's place would carry the secret to wherever it points: the file replaces it.
    if (QFileInfo(m_path).isSymLink() && !QFile::remove(m_path)) {
        TW_LOG_ERROR(QStringLiteral("Cannot replace the link %1 by the Evernote sign-in file").arg(m_path));
        return false;
    }
    // Made owner-only: no byte of the secret is ever in a file others can read.
    QString reason;
    if (!platform::writeFileAtomically(m_path, secret, 0600, &reason)) {
        TW_LOG_ERROR(QStringLiteral("Cannot write the Evernote sign-in to %1: %2").arg(m_path, reason));
        return false;
    }
    return true;
}

void FileCredentialStore::remove()
{
    const QFileInfo info(m_path);
    // A dangling link reports exists() false, so isSymLink is checked too.
    if ((info.exists() || info.isSymLink()) && !QFile::remove(m_path))
        TW_LOG_ERROR(QStringLiteral("Cannot remove the Evernote sign-in file %1").arg(m_path));
}

KeyringCredentialStore::KeyringCredentialStore(std::unique_ptr<Keyring> keyring, QString fallbackPath)
    : m_keyring(std::move(keyring)), m_file(std::move(fallbackPath))
{
}

std::optional<QByteArray> KeyringCredentialStore::load()
{
    QByteArray secret;
    // Any status but Ok, refusal and a missing entry included, falls back to the file.
    if (m_keyring->read(&secret) == Keyring::Status::Ok)
        return secret;
    return m_file.load();
}

bool KeyringCredentialStore::save(const QByteArray &secret)
{
    switch (m_keyring->write(secret)) {
    case Keyring::Status::Ok:
        // A copy left in the file by an earlier fallback is removed once the keyring holds the
        // secret.
        m_file.remove();
        return true;
    case Keyring::Status::Refused:
        TW_LOG_WARN(
            QStringLiteral("The keyring refused the Evernote sign-in; it is not kept for the next start"));
        // A refusal does not fall back to the file.
        return false;
    case Keyring::Status::NotFound:
    case Keyring::Status::Unavailable:
        break;
    }
    TW_LOG_WARN(
        QStringLiteral("No keyring answered; the Evernote sign-in is kept in %1, readable only by you")
            .arg(m_file.path()));
    return m_file.save(secret);
}

void KeyringCredentialStore::remove()
{
    // The keyring's answer is not checked; the file is removed either way.
    m_keyring->remove();
    m_file.remove();
}

std::unique_ptr<CredentialStore> makeDefaultCredentialStore()
{
    // The fallback file sits in the application's writable data folder.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return std::make_unique<KeyringCredentialStore>(
        makeSystemKeyring(QStringLiteral("Tarnwick"), QStringLiteral("evernote-credentials")),
        QDir(folder).filePath(QStringLiteral("evernote-credentials")));
}

} // namespace evernote
