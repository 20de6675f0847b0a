/*
 * Keeps one running program per user and data folder: the first start listens on a local socket,
 * and later starts hand their addresses to it and report Forwarded. start() tries handOver()
 * first; if nobody listens, it takes a lock file, tries once more, then listens. A message is the
 * four magic bytes, a big-endian 32-bit body length and a CBOR array of strings. The listener
 * answers one kTaken byte, then emits urlsReceived(). Both ends refuse a peer whose socket belongs
 * to another user id.
 */
#include "Helpers/TWSingleInstance.h"

#include "platform/Logging.h"

#include <QCborArray>
#include <QCborValue>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <memory>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kMagic[4] = {'T', 'W', 'I', '1'};
// Four magic bytes followed by four length bytes.
constexpr qsizetype kHeaderSize = 8;
// Far above any list of addresses a desktop hands a program; the rest is someone else's business.
constexpr quint32 kMaximumMessageSize = 1024 * 1024;
// The one byte the running program sends back once it has taken the addresses; any other answer,
// or none, makes handOver() fail.
constexpr char kTaken = 1;

constexpr int kConnectMilliseconds = 3000;
constexpr int kWriteMilliseconds = 5000;
// The running program answers from its event loop, which a start-up on a large store may hold a while.
constexpr int kAnswerMilliseconds = 30000;
constexpr int kServerReadMilliseconds = 10000;
constexpr int kLockMilliseconds = 10000;

// Asks the kernel for the peer's credentials; when that query fails the peer counts as another
// user and is refused.
bool peerIsThisUser(qintptr descriptor)
{
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

// A body of N bytes gives a frame of N + 8 bytes whose length field holds N.
QByteArray message(const QStringList &urls)
{
    QCborArray array;
    for (const QString &url : urls)
        array.append(url);
    const QByteArray body = array.toCborValue().toCbor();
    QByteArray frame(kMagic, sizeof kMagic);
    char length[4];
    qToBigEndian<quint32>(quint32(body.size()), length);
    frame.append(length, sizeof length);
    return frame + body;
}

} // namespace

TWSingleInstance::TWSingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath))
{
}

TWSingleInstance::~TWSingleInstance() = default;

// The socket name joins the runtime folder (or the temp folder), the lowercased application name,
// the user id and 16 hex digits of the data folder's SHA-256, so separate data folders get
// separate sockets.
QString TWSingleInstance::defaultSocketPath()
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QByteArray digest =
        QCryptographicHash::hash(QDir::cleanPath(dataFolder).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QStringLiteral("%1/%2-%3-%4.socket")
        .arg(folder, QCoreApplication::applicationName().toLower(), QString::number(::getuid()),
             QString::fromLatin1(digest));
}

TWSingleInstance::Role TWSingleInstance::start(const QStringList &urls)
{
    if (const std::optional<Role> role = handOver(urls))
        return *role;
    // Nobody answered: take over, unless another start did so since.
    QLockFile lock(m_socketPath + QStringLiteral(".lock"));
    // The lock is released when `lock` leaves scope, on every return below.
    if (!lock.tryLock(kLockMilliseconds)) {
        m_error = QStringLiteral("cannot lock %1").arg(lock.fileName());
        return Role::Failed;
    }
    // Another start may have begun listening between the first attempt and taking the lock; asking
    // again under the lock keeps two from listening.
    if (const std::optional<Role> role = handOver(urls))
        return *role;
    // A socket file nobody listens on is left from a run that ended without removing it.
    QLocalServer::removeServer(m_socketPath);
    auto *server = new QLocalServer(this);
    // Limits the socket file to this user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        m_error = QStringLiteral("cannot listen on %1: %2").arg(m_socketPath, server->errorString());
        delete server;
        return Role::Failed;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &TWSingleInstance::acceptConnections);
    return Role::Primary;
}

std::optional<TWSingleInstance::Role> TWSingleInstance::handOver(const QStringList &urls)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(kConnectMilliseconds)) {
        // These two errors mean nobody listens, so start() may take over; any other error is a
        // failure.
        if (socket.error() == QLocalSocket::ServerNotFoundError ||
            socket.error() == QLocalSocket::ConnectionRefusedError)
            return std::nullopt;
        m_error = QStringLiteral("cannot reach the running program at %1: %2")
                      .arg(m_socketPath, socket.errorString());
        return Role::Failed;
    }
    if (!peerIsThisUser(socket.socketDescriptor())) {
        m_error = QStringLiteral("%1 belongs to another user").arg(m_socketPath);
        return Role::Failed;
    }
    socket.write(message(urls));
    // A single waitForBytesWritten() may write only part of the frame, so this waits until nothing
    // is left.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kWriteMilliseconds)) {
            m_error = QStringLiteral("cannot hand the addresses to the running program: %1")
                          .arg(socket.errorString());
            return Role::Failed;
        }
    }
    // Only an answer that is exactly kTaken counts as taken.
    if (!socket.waitForReadyRead(kAnswerMilliseconds) || socket.read(1) != QByteArray(1, kTaken)) {
        m_error = QStringLiteral("the running program did not take the addresses");
        return Role::Failed;
    }
    return Role::Forwarded;
}

void TWSingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Every accepted socket deletes itself once it disconnects.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket->socketDescriptor())) {
            TW_LOG_WARN(QStringLiteral("refused a connection of another user to %1").arg(m_socketPath));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A start that connects and then says nothing is dropped after a while.
        QTimer::singleShot(kServerReadMilliseconds, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
    }
}

void TWSingleInstance::readMessage(QLocalSocket *socket)
{
    const char *kBuffer = "twBuffer";
    // readyRead may bring a message in pieces; what arrived so far waits in a property of the
    // socket.
    QByteArray buffer = socket->property(kBuffer).toByteArray() + socket->readAll();
    // The magic is checked as soon as four bytes are in, before the length is known.
    if (buffer.size() >= qsizetype(sizeof kMagic) && !buffer.startsWith(QByteArray(kMagic, sizeof kMagic))) {
        TW_LOG_WARN(QStringLiteral("dropped a message that is not another start's"));
        socket->abort();
        return;
    }
    if (buffer.size() < kHeaderSize) {
        socket->setProperty(kBuffer, buffer);
        return;
    }
    const quint32 length = qFromBigEndian<quint32>(buffer.constData() + sizeof kMagic);
    if (length > kMaximumMessageSize) {
        TW_LOG_WARN(QStringLiteral("dropped a message of %1 bytes from another start").arg(length));
        socket->abort();
        return;
    }
    // For example, a length of 100 waits until 108 bytes have arrived.
    if (buffer.size() < kHeaderSize + qsizetype(length)) {
        socket->setProperty(kBuffer, buffer);
        return;
    }
    // Bytes past the end of the frame are dropped with the buffer.
    socket->setProperty(kBuffer, QVariant());

    const QCborValue body = QCborValue::fromCbor(buffer.mid(kHeaderSize, length));
    QStringList urls;
    if (!body.isArray()) {
        TW_LOG_WARN(QStringLiteral("dropped a malformed message from another start"));
        socket->abort();
        return;
    }
    // Array entries that are not strings are skipped rather than rejecting the message.
    for (const QCborValue &value : body.toArray()) {
        if (value.isString())
            urls.append(value.toString());
    }
    socket->write(QByteArray(1, kTaken));
    // Disconnecting leads, through the disconnected connection, to the socket's deletion.
    socket->disconnectFromServer();
    TW_LOG_INFO(QStringLiteral("another start handed over %1 address(es)").arg(urls.size()));
    Q_EMIT urlsReceived(urls);
}
