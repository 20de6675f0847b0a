// A real HTTP/1.1 server on 127.0.0.1 (a port the system picks) for tests of code that fetches over
// the network. It runs on its own thread and serves one connection at a time (or, when asked, each
// connection on a thread of its own), one request per connection, through a handler the test
// writes: the handler can send a response in pieces, wait on a Gate that the test opens when it has
// seen what it wanted, and wait for the client to hang up. Also here: a port that accepts no
// connections at all, for connect time-outs.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

// Lets a server handler wait until the test says go; every wait is bounded so a failing test cannot
// hang the suite.
class Gate
{
public:
    void open(int times = 1) { m_semaphore.release(times); }
    bool wait(std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        return m_semaphore.try_acquire_for(bound);
    }

private:
    std::counting_semaphore<1024> m_semaphore{0};
};

namespace detail {

inline int listeningSocket(int backlog, quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

} // namespace detail

class TestHttpServer
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        QByteArray header(const QByteArray &name) const
        {
            for (const auto &[key, value] : headers) {
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    return value;
            }
            return {};
        }
    };

    // One request and the connection it came on, handed to the handler on the server's thread.
    class Exchange
    {
    public:
        Exchange(int fd, Request request) : m_fd(fd), m_request(std::move(request)) {}
        const Request &request() const { return m_request; }

        // False once the client is gone.
        bool send(QByteArrayView bytes)
        {
            while (!bytes.isEmpty()) {
                const ssize_t sent = ::send(m_fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR)
                    continue;
                if (sent <= 0)
                    return false;
                bytes = bytes.sliced(sent);
            }
            return true;
        }

        // Status line and headers; `contentLength` < 0 sends none (the body then ends with the
        // connection).
        bool sendHead(int status, const QByteArray &contentType, qint64 contentLength = -1,
                      const QList<QPair<QByteArray, QByteArray>> &extraHeaders = {})
        {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n";
            if (!contentType.isEmpty())
                head += "Content-Type: " + contentType + "\r\n";
            if (contentLength >= 0)
                head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
            for (const auto &[name, value] : extraHeaders)
                head += name + ": " + value + "\r\n";
            head += "Connection: close\r\n\r\n";
            return send(head);
        }

        bool respond(int status, const QByteArray &contentType, const QByteArray &body,
                     const QList<QPair<QByteArray, QByteArray>> &extraHeaders = {})
        {
            return sendHead(status, contentType, body.size(), extraHeaders) && send(body);
        }

        bool redirect(const QByteArray &location)
        {
            return respond(302, "text/plain", "moved", {{"Location", location}});
        }

        // True when the client closes or resets the connection within `bound`.
        bool waitForClientClose(std::chrono::milliseconds bound = std::chrono::seconds(10))
        {
            const auto deadline = std::chrono::steady_clock::now() + bound;
            char buffer[4096];
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return false;
                pollfd item{m_fd, POLLIN | POLLRDHUP, 0};
                const int ready = ::poll(&item, 1, int(left.count()));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0)
                    return false;
                const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
                if (got <= 0)
                    return true;
            }
        }

    private:
        static QByteArray reason(int status)
        {
            switch (status) {
            case 200:
                return "OK";
            case 302:
                return "Found";
            case 404:
                return "Not Found";
            default:
                return "Status";
            }
        }

        int m_fd;
        Request m_request;
    };

    using Handler = std::function<void(Exchange &)>;

    enum class Serving
    {
        OneAtATime,
        // Each connection on its own thread, so a slow answer does not hold up the others; the
        // handler must then be safe to run on several threads at once.
        Concurrently,
    };

    explicit TestHttpServer(Handler handler, Serving serving = Serving::OneAtATime)
        : m_handler(std::move(handler)), m_serving(serving)
    {
        m_listenFd = detail::listeningSocket(16, &m_port);
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { serve(); });
    }

    ~TestHttpServer()
    {
        m_stopping.store(true);
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
        m_thread.join();
        {
            // Handlers are bounded (their waits time out), so this ends.
            std::unique_lock lock(m_activeMutex);
            m_activeDone.wait(lock, [this] { return m_active == 0; });
        }
        ::close(m_listenFd);
        ::close(m_wakeFd);
    }

    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    quint16 port() const { return m_port; }
    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }
    // Requests whose handler has returned.
    int requestCount() const { return m_requests.load(); }

private:
    void serve()
    {
        while (!m_stopping.load()) {
            pollfd items[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            if (::poll(items, 2, -1) < 0)
                continue;
            if (items[1].revents || m_stopping.load())
                return;
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            if (m_serving == Serving::OneAtATime) {
                serveConnection(fd);
                continue;
            }
            {
                std::lock_guard lock(m_activeMutex);
                ++m_active;
            }
            std::thread([this, fd] {
                serveConnection(fd);
                std::lock_guard lock(m_activeMutex);
                if (--m_active == 0)
                    m_activeDone.notify_all();
            }).detach();
        }
    }

    void serveConnection(int fd)
    {
        Request request;
        if (readRequest(fd, &request)) {
            Exchange exchange(fd, std::move(request));
            m_handler(exchange);
            ++m_requests;
        }
        ::close(fd);
    }

    static bool readRequest(int fd, Request *request)
    {
        QByteArray data;
        char buffer[65536];
        qsizetype headEnd = -1;
        auto readMore = [&] {
            pollfd item{fd, POLLIN, 0};
            if (::poll(&item, 1, 10000) <= 0)
                return false;
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                return false;
            data.append(buffer, got);
            return true;
        };
        while ((headEnd = data.indexOf("\r\n\r\n")) < 0) {
            if (!readMore())
                return false;
        }
        const QList<QByteArray> lines = data.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() < 2)
            return false;
        request->method = requestLine.at(0);
        request->target = requestLine.at(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        const qsizetype bodyLength = request->header("Content-Length").toLongLong();
        request->body = data.mid(headEnd + 4);
        while (request->body.size() < bodyLength) {
            const qsizetype before = data.size();
            if (!readMore())
                return false;
            request->body.append(data.mid(before));
        }
        return true;
    }

    Handler m_handler;
    const Serving m_serving;
    std::mutex m_activeMutex;
    std::condition_variable m_activeDone;
    int m_active = 0; // connections being served on their own threads; guarded by m_activeMutex
    int m_listenFd = -1;
    int m_wakeFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

// A port on 127.0.0.1 that never completes a connection: its listen queue is full and nobody
// accepts, so the kernel drops further connection attempts and a client waits until it times out.
class UnresponsivePort
{
public:
    UnresponsivePort()
    {
        m_listenFd = detail::listeningSocket(0, &m_port);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_port);
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
            m_fillers.push_back(fd);
        }
    }
    ~UnresponsivePort()
    {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listenFd);
    }
    UnresponsivePort(const UnresponsivePort &) = delete;
    UnresponsivePort &operator=(const UnresponsivePort &) = delete;

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port)); }

private:
    int m_listenFd = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

} // namespace testsupport
