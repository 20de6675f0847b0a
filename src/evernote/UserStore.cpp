/*
 * Runs the user store's business sign-in on the client's queue through runServiceCall and delivers
 * the result on the main thread, either to callbacks or to a task. Each call asks the service
 * again; this token is not put in the session's cache.
 */
#include "evernote/UserStore.h"

namespace evernote {

UserStore::UserStore(std::shared_ptr<SessionState> state) : m_state(std::move(state)) {}

void UserStore::authenticateToBusinessWithSuccess(Success<edam::AuthenticationResult> success,
                                                  Failure failure) const
{
    // A raw pointer is enough: runServiceCall keeps m_state alive in the same closure as the
    // resolver.
    SessionState *state = m_state.get();
    detail::runServiceCall<edam::UserStoreClient, edam::AuthenticationResult>(
        m_state, [state] { return state->userStore(); },
        [](edam::UserStoreClient &client, const std::string &token) {
            edam::AuthenticationResult result;
            client.authenticateToBusiness(result, token);
            return result;
        },
        std::move(success), std::move(failure));
}

QFuture<edam::AuthenticationResult> UserStore::authenticateToBusinessAsync() const
{
    platform::TaskCompletionSource<edam::AuthenticationResult> source;
    // Both callbacks hold copies of one source; runServiceCall calls one of them, so the task ends
    // with a result or an error.
    authenticateToBusinessWithSuccess(
        [source](edam::AuthenticationResult result) { source.setResult(std::move(result)); },
        [source](const platform::Error &error) { source.setError(error); });
    return source.task();
}

} // namespace evernote
