// Where the sign-in is kept between runs. The token never goes into the settings file or the log:
// KeyringCredentialStore keeps it in the user's keyring (the desktop's secret service, through
// QtKeychain) and only when no keyring answers in a file that only the user can read, with a warning
// in the log. Reads and writes wait for the keyring (a local event loop on the calling thread), so the
// signed-in state is known at once at start-up.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace evernote {

class CredentialStore
{
public:
    virtual ~CredentialStore() = default;
    // The stored secret, or null when there is none.
    virtual std::optional<QByteArray> load() = 0;
    virtual bool save(const QByteArray &secret) = 0;
    virtual void remove() = 0;
};

// A keyring: answers whether it holds the entry, or that no keyring is there to ask.
class Keyring
{
public:
    enum class Status
    {
        Ok,
        NotFound,
        Unavailable, // no keyring answered: the file takes its place
        Refused,     // the keyring is there but refused (the user denied access): nothing is kept
    };
    virtual ~Keyring() = default;
    virtual Status read(QByteArray *secret) = 0;
    virtual Status write(const QByteArray &secret) = 0;
    virtual Status remove() = 0;
};

// The desktop's keyring through QtKeychain, under a service name and a key.
std::unique_ptr<Keyring> makeSystemKeyring(const QString &service, const QString &key);

// A file readable and writable only by the user (0600), written atomically. A file that others can read,
// or a link in its place, is not read (a warning is logged); a save replaces a link by the file.
class FileCredentialStore : public CredentialStore
{
public:
    explicit FileCredentialStore(QString path);
    std::optional<QByteArray> load() override;
    bool save(const QByteArray &secret) override;
    void remove() override;
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

// The keyring first; the file when no keyring answers. A secret saved in the keyring removes an older
// file copy, so a secret never lingers in the file once a keyring is there.
class KeyringCredentialStore : public CredentialStore
{
public:
    KeyringCredentialStore(std::unique_ptr<Keyring> keyring, QString fallbackPath);
    std::optional<QByteArray> load() override;
    bool save(const QByteArray &secret) override;
    void remove() override;

private:
    std::unique_ptr<Keyring> m_keyring;
    FileCredentialStore m_file;
};

// The program's store: the system keyring (service "Tarnwick", key "evernote-credentials") with the
// file "evernote-credentials" in the application data folder as fallback.
std::unique_ptr<CredentialStore> makeDefaultCredentialStore();

} // namespace evernote
