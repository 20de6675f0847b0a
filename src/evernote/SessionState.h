// The part of a session that its stores share with it, usable from any thread: the configuration,
// the signed-in credentials, the tokens of shared and business stores (fetched when a store first
// needs one and kept until shortly before they expire), and the client's own queue.
//
// Every call of a store runs on that queue (runServiceCall below): it finds its address and token
// (fetching a share or business token first when none is cached), makes a Thrift client over a fresh
// HTTP transport, calls, and hands the answer or the error to the Qt main thread.
#pragma once

#include "evernote/Config.h"
#include "evernote/Credentials.h"
#include "evernote/EvernoteError.h"
#include "evernote/ThriftHttpTransport.h"
#include "platform/DispatchQueue.h"
#include "platform/Error.h"
#include "platform/Task.h"

#include "edam/Types_types.h"

#include <QHash>
#include <QMutex>

#include <thrift/protocol/TBinaryProtocol.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace evernote {

// A call's success callback: the answer, or nothing for calls that answer nothing.
template <class R> struct SuccessFor
{
    using type = std::function<void(R)>;
};
template <> struct SuccessFor<void>
{
    using type = std::function<void()>;
};
template <class R> using Success = typename SuccessFor<R>::type;
using Failure = std::function<void(const platform::Error &)>;

// Where a call goes and the token it carries.
struct Endpoint
{
    QUrl url;
    std::string token;
};

class SessionState
{
public:
    explicit SessionState(Config config, TransportOptions transport = {});
    SessionState(const SessionState &) = delete;
    SessionState &operator=(const SessionState &) = delete;

    const Config &config() const { return m_config; }
    const TransportOptions &transportOptions() const { return m_transport; }
    const platform::DispatchQueuePtr &queue() const { return m_queue; }

    std::optional<Credentials> credentials() const;
    // Replaces the credentials (null signs out) and forgets every share and business token.
    void setCredentials(std::optional<Credentials> credentials);

    // The endpoints of the stores. They run on the client's queue: the shared and business ones may
    // first ask the service for a token. They throw a platform::TaskError (or the service's
    // exception) when there is none.
    Endpoint personalNoteStore() const;
    Endpoint userStore() const;
    Endpoint linkedNoteStore(const edam::LinkedNotebook &linkedNotebook);
    Endpoint businessNoteStore();

private:
    struct CachedToken
    {
        Endpoint endpoint;
        std::chrono::steady_clock::time_point validUntil;
    };
    std::optional<Endpoint> cachedToken(const QString &key) const;
    void cacheToken(const QString &key, quint64 generation, const Endpoint &endpoint, qint64 currentTime,
                    qint64 expiration);

    // Constant after construction.
    const Config m_config;
    const TransportOptions m_transport;
    const platform::DispatchQueuePtr m_queue;

    // Guarded by m_mutex.
    mutable QMutex m_mutex;
    std::optional<Credentials> m_credentials;
    QHash<QString, CachedToken> m_tokens; // by "share <url> <key>" or "business"
    quint64 m_generation = 0;             // raised on every change of credentials
};

namespace detail {

// The protocol over a call's transport. No string or list in an answer is longer than the largest
// answer taken, so a body that is no answer (its first bytes read as a length of gigabytes) fails at
// once instead of sizing a buffer for it.
inline std::shared_ptr<apache::thrift::protocol::TBinaryProtocolT<ThriftHttpTransport>>
makeProtocol(std::shared_ptr<ThriftHttpTransport> transport, const TransportOptions &options)
{
    const auto limit = int32_t(std::min<qint64>(options.maxResponseSize, std::numeric_limits<int32_t>::max()));
    return std::make_shared<apache::thrift::protocol::TBinaryProtocolT<ThriftHttpTransport>>(
        std::move(transport), limit, limit, false, true);
}

// The answer type of a success callback type.
template <class F> struct SuccessResult;
template <class R> struct SuccessResult<std::function<void(R)>>
{
    using type = R;
};
template <> struct SuccessResult<std::function<void()>>
{
    using type = void;
};

// Runs `invoke(client, token)` on the client's queue and hands its answer to `success`, or its
// failure to `failure`, on the Qt main thread.
template <class Client, class R, class Invoke>
void runServiceCall(std::shared_ptr<SessionState> state, std::function<Endpoint()> resolve, Invoke invoke,
                    Success<R> success, Failure failure)
{
    std::shared_ptr<SessionState> keep = state;
    keep->queue()->async([state = std::move(state), resolve = std::move(resolve), invoke = std::move(invoke),
                          success = std::move(success), failure = std::move(failure)]() mutable {
        platform::Error transportFailure;
        try {
            const Endpoint endpoint = resolve();
            auto transport = std::make_shared<ThriftHttpTransport>(endpoint.url, state->transportOptions());
            Client client(makeProtocol(transport, state->transportOptions()));
            try {
                if constexpr (std::is_void_v<R>) {
                    invoke(client, endpoint.token);
                    platform::DispatchQueue::main()->async([success] {
                        if (success)
                            success();
                    });
                } else {
                    auto result = std::make_shared<R>(invoke(client, endpoint.token));
                    platform::DispatchQueue::main()->async([success, result] {
                        if (success)
                            success(std::move(*result));
                    });
                }
            } catch (...) {
                transportFailure = transport->lastError();
                throw;
            }
        } catch (...) {
            const platform::Error error = errorFromCurrentException(transportFailure);
            platform::DispatchQueue::main()->async([failure, error] {
                if (failure)
                    failure(error);
            });
        }
    });
}

} // namespace detail

} // namespace evernote
