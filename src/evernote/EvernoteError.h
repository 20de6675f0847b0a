// The client's errors: one domain for everything a call or a sign-in can fail with. The service's own
// error codes (1 to 28, 19 being the rate limit) pass through unchanged; failures the service never
// names get codes below zero, outside its range.
#pragma once

#include "platform/Error.h"

#include <QString>

#include <exception>

namespace evernote {

inline const QString kEvernoteErrorDomain = QStringLiteral("EvernoteClientErrorDomain");

enum EvernoteErrorCode : qint64
{
    // The service's codes that callers look at; every other service code arrives as it is.
    RateLimitReachedError = 19,
    // The service could not be reached, answered with a status other than 200, or answered with
    // something that is not a reply of the call.
    TransportError = -3000,
    // The user closed the sign-in page or declined the access.
    SignInCancelledError = -2998,
    // An identifier of the request does not exist (user info: "identifier", "key").
    NotFoundError = -3001,
    // The service refused the call itself (unknown method, missing result, its own internal error).
    ProtocolError = -3002,
    // A call was made without a signed-in session.
    NotSignedInError = -3003,
    // The sign-in could not be completed (the service refused a step, or its answer was not valid).
    SignInFailedError = -3004,
    // The consumer key and secret, or a usable service address, are missing.
    NotConfiguredError = -3005,
};

// User-info keys of the client's errors besides the description.
inline const QString kRateLimitDurationKey = QStringLiteral("rateLimitDuration"); // seconds, int
inline const QString kParameterKey = QStringLiteral("parameter");
inline const QString kMessageKey = QStringLiteral("message");
inline const QString kIdentifierKey = QStringLiteral("identifier");
inline const QString kKeyKey = QStringLiteral("key");

platform::Error makeError(EvernoteErrorCode code, const QString &description,
                          const platform::Error &underlying = {});

// Turns the exception in flight (inside a catch block) into the client's error: the service's
// exceptions keep their code and details, Thrift's own failures become TransportError or
// ProtocolError, a platform::TaskError keeps its error. `transportFailure` is the HTTP error that
// made the transport give up, if any; it becomes the underlying error.
platform::Error errorFromCurrentException(const platform::Error &transportFailure = {});

// A readable text for a service error code.
QString describeServiceErrorCode(qint64 code);

} // namespace evernote
