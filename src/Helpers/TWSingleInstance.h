// One running program per user and store: the first start listens on a local socket; a later start
// hands its command-line addresses to it and ends.
//
// The socket lies in the user's runtime folder (0700, nobody else can place or reach anything
// there), is itself accessible to the user only, and its name carries the user id and a digest of
// the store's folder, so runs on other stores (another $HOME) never meet. Each side also checks the
// other's user id. A socket file left by a run that crashed answers no connection and is replaced;
// a lock file around the check keeps two simultaneous starts from both taking over.
//
// Message: the magic "TWI1", a 32-bit big-endian length, then a CBOR array of the address texts; the
// running program answers one byte once it has taken them.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QLocalServer;
class QLocalSocket;

class TWSingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role
    {
        Primary,   // listening: this process is the running program
        Forwarded, // another process runs and took the addresses: end this one
        Failed,    // neither; `errorString()` says why
    };

    explicit TWSingleInstance(QString socketPath, QObject *parent = nullptr);
    ~TWSingleInstance() override;

    // "<runtime folder>/tarnwick-<uid>-<digest of the data folder>.socket"; the application's name
    // must be set first.
    static QString defaultSocketPath();

    // Becomes the running program, or hands `urls` (possibly none) to the one that runs.
    Role start(const QStringList &urls);

    const QString &socketPath() const { return m_socketPath; }
    const QString &errorString() const { return m_error; }

Q_SIGNALS:
    // Addresses handed over by a later start (main thread).
    void urlsReceived(const QStringList &urls);

private:
    // Forwarded when the running program took `urls`, Failed when one runs but cannot take them,
    // nothing when nobody listens.
    std::optional<Role> handOver(const QStringList &urls);
    void acceptConnections();
    void readMessage(QLocalSocket *socket);

    const QString m_socketPath;
    QLocalServer *m_server = nullptr;
    QString m_error;
};
