/*
 * Builds the client's platform::Error values. makeError covers failures the client finds itself,
 * describeServiceErrorCode turns a service code into translated text, and
 * errorFromCurrentException rethrows the exception in flight and sorts it by type. The service's
 * exceptions keep their code and put their details under the user-info keys, Thrift's application
 * failure becomes ProtocolError, a platform::TaskError keeps its own error, and the rest become
 * TransportError. The HTTP failure a caller passes in is attached only to the TransportError
 * cases.
 */
#include "evernote/EvernoteError.h"

#include "edam/Errors_types.h"
#include "platform/Task.h"

#include <QCoreApplication>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

namespace evernote {

namespace {

// The file's texts all go through this one "evernote" translation context, so translators find
// them together.
QString tr(const char *text)
{
    return QCoreApplication::translate("evernote", text);
}

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

platform::Error makeError(EvernoteErrorCode code, const QString &description,
                          const platform::Error &underlying)
{
    QVariantMap userInfo{{platform::kLocalizedDescriptionKey, description}};
    // A null underlying error adds no key, so the default argument leaves the user info holding
    // the description alone.
    if (!underlying.isNull())
        userInfo.insert(platform::kUnderlyingErrorKey, QVariant::fromValue(underlying));
    return platform::Error(kEvernoteErrorDomain, code, userInfo);
}

QString describeServiceErrorCode(qint64 code)
{
    switch (code) {
    case edam::EDAMErrorCode::BAD_DATA_FORMAT:
        return tr("Evernote refused data in an unexpected format.");
    case edam::EDAMErrorCode::PERMISSION_DENIED:
        return tr("Evernote denied permission for this request.");
    case edam::EDAMErrorCode::INTERNAL_ERROR:
        return tr("Evernote had an internal error.");
    case edam::EDAMErrorCode::DATA_REQUIRED:
        return tr("Evernote needs data that the request did not carry.");
    case edam::EDAMErrorCode::LIMIT_REACHED:
        return tr("An Evernote account limit was reached.");
    case edam::EDAMErrorCode::QUOTA_REACHED:
        return tr("The Evernote upload quota was reached.");
    case edam::EDAMErrorCode::INVALID_AUTH:
        return tr("The Evernote sign-in is not valid.");
    case edam::EDAMErrorCode::AUTH_EXPIRED:
        return tr("The Evernote sign-in has expired.");
    case edam::EDAMErrorCode::DATA_CONFLICT:
        return tr("The request conflicts with data in Evernote.");
    case edam::EDAMErrorCode::ENML_VALIDATION:
        return tr("Evernote refused the note's content.");
    case edam::EDAMErrorCode::SHARD_UNAVAILABLE:
        return tr("The Evernote service is not available right now.");
    case edam::EDAMErrorCode::LEN_TOO_SHORT:
        return tr("A value is too short for Evernote.");
    case edam::EDAMErrorCode::LEN_TOO_LONG:
        return tr("A value is too long for Evernote.");
    case edam::EDAMErrorCode::TOO_FEW:
        return tr("Evernote needs more items than the request carried.");
    case edam::EDAMErrorCode::TOO_MANY:
        return tr("The request carried more items than Evernote allows.");
    case edam::EDAMErrorCode::UNSUPPORTED_OPERATION:
        return tr("Evernote does not support this operation.");
    case edam::EDAMErrorCode::TAKEN_DOWN:
        return tr("The content was taken down by Evernote.");
    case edam::EDAMErrorCode::RATE_LIMIT_REACHED:
        return tr("Evernote usage has been temporarily exceeded.");
    case edam::EDAMErrorCode::BUSINESS_SECURITY_LOGIN_REQUIRED:
        return tr("Evernote Business needs you to sign in again.");
    // Codes without a text of their own still get one that shows the number: 42 gives "Evernote
    // could not complete the request (error 42)."
    default:
        return tr("Evernote could not complete the request (error %1).").arg(code);
    }
}

platform::Error errorFromCurrentException(const platform::Error &transportFailure)
{
    // The catch order matters: the service's exceptions and Thrift's own derive from
    // std::exception, so they must be caught before that clause or they would all fall into it.
    try {
        // The bare throw rethrows the exception being handled, so this must run inside a catch
        // block; with no exception in flight it ends the program through std::terminate.
        throw;
    } catch (const edam::EDAMUserException &e) {
        QVariantMap userInfo;
        QString description = describeServiceErrorCode(e.errorCode);
        // The parameter is appended in brackets after the code's text: a DATA_REQUIRED error with
        // parameter "Note.title" reads "Evernote needs data that the request did not carry.
        // (Note.title)".
        if (e.__isset.parameter) {
            userInfo.insert(kParameterKey, fromStd(e.parameter));
            description += QLatin1Char(' ') + tr("(%1)").arg(fromStd(e.parameter));
        }
        userInfo.insert(platform::kLocalizedDescriptionKey, description);
        return platform::Error(kEvernoteErrorDomain, e.errorCode, userInfo);
    } catch (const edam::EDAMSystemException &e) {
        QVariantMap userInfo;
        QString description = describeServiceErrorCode(e.errorCode);
        if (e.__isset.message) {
            userInfo.insert(kMessageKey, fromStd(e.message));
            description += QLatin1Char(' ') + fromStd(e.message);
        }
        // Kept as a number under its own key so a caller can wait that many seconds before
        // retrying a RateLimitReachedError.
        if (e.__isset.rateLimitDuration)
            userInfo.insert(kRateLimitDurationKey, e.rateLimitDuration);
        // trimmed drops the trailing space left behind when the message flag is set but the
        // message itself is empty.
        userInfo.insert(platform::kLocalizedDescriptionKey, description.trimmed());
        return platform::Error(kEvernoteErrorDomain, e.errorCode, userInfo);
    } catch (const edam::EDAMNotFoundException &e) {
        QVariantMap userInfo{
            {platform::kLocalizedDescriptionKey,
             tr("Evernote could not find %1.")
                 .arg(e.__isset.identifier ? fromStd(e.identifier) : tr("an item of the request"))}};
        if (e.__isset.identifier)
            userInfo.insert(kIdentifierKey, fromStd(e.identifier));
        if (e.__isset.key)
            userInfo.insert(kKeyKey, fromStd(e.key));
        // The not-found exception carries no error code, so the client's NotFoundError is used and
        // the identifier and key go to user info.
        return platform::Error(kEvernoteErrorDomain, NotFoundError, userInfo);
    } catch (const apache::thrift::TApplicationException &e) {
        // The exception's own what() text goes into the description, and transportFailure is not
        // attached here.
        return makeError(ProtocolError,
                         tr("Evernote refused the request: %1").arg(QString::fromUtf8(e.what())));
    } catch (const apache::thrift::transport::TTransportException &) {
        // Transport and protocol failures both report TransportError; transportFailure, when not
        // null, becomes the underlying error so the HTTP failure stays reachable.
        return makeError(TransportError, tr("There was a problem connecting to Evernote."), transportFailure);
    } catch (const apache::thrift::protocol::TProtocolException &) {
        return makeError(TransportError, tr("Evernote sent an answer that cannot be read."),
                         transportFailure);
    } catch (const platform::TaskError &e) {
        // A TaskError already carries a finished error, which is returned unchanged with its own
        // domain and code.
        return e.error();
    } catch (const std::exception &e) {
        return makeError(TransportError,
                         tr("The request to Evernote failed: %1").arg(QString::fromUtf8(e.what())),
                         transportFailure);
    } catch (...) {
        // The catch-all means the function returns an error whatever was thrown, so callers never
        // see the exception escape.
        return makeError(TransportError, tr("The request to Evernote failed."), transportFailure);
    }
}

} // namespace evernote
