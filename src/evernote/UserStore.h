// The service's user store, as far as the program needs it: the token and note-store address of the
// user's business account. Same two forms as NoteStore (a callback form and a task form).
#pragma once

#include "evernote/SessionState.h"

#include "edam/UserStore.h"

#include <QFuture>

#include <memory>

namespace evernote {

class UserStore
{
public:
    explicit UserStore(std::shared_ptr<SessionState> state);

    void authenticateToBusinessWithSuccess(Success<edam::AuthenticationResult> success,
                                           Failure failure) const;
    QFuture<edam::AuthenticationResult> authenticateToBusinessAsync() const;

private:
    const std::shared_ptr<SessionState> m_state;
};

} // namespace evernote
