/*
 * Measures a note in bytes and turns size failures into errors carrying a title and a description
 * with the sizes. NoteSize::of counts the content as UTF-8 and sums the resource bodies;
 * errorBeforeSending applies only the fixed content limit, while errorForRefusal maps four pairs
 * of service code and parameter onto titled messages. Both return a default-constructed error when
 * the note is fine or the failure is not about size. sizeText formats every figure, rounding a
 * refused size up and the limit down.
 */
#include "Models/NoteSizeCheck.h"

#include "evernote/EvernoteError.h"
#include "evernote/Limits.h"

#include "edam/Errors_types.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

namespace {

QString noteSizeText(const char *text)
{
    return QCoreApplication::translate("NoteSizeCheck", text);
}

// "6 MB", "1.5 MB", "700 KB". A refused size is rounded up, so that it never reads as the limit it
// is over.
QString sizeText(qint64 bytes, bool roundUp)
{
    // Under 1 KiB the raw count is shown, with no decimal.
    if (bytes < 1024)
        return noteSizeText("%1 bytes").arg(bytes);
    const bool megabytes = bytes >= 1024 * 1024;
    // Example: 1,600,000 bytes is 1.5259 MiB; rounded up, ceil(15.259) = 16 tenths reads "1.6 MB",
    // while rounded down it reads "1.5 MB".
    const double units = double(bytes) / (megabytes ? 1024.0 * 1024.0 : 1024.0);
    // The 1e-9 nudge keeps a value that lands a hair off a whole tenth from being pushed to the
    // next one.
    const double tenths = roundUp ? std::ceil(units * 10.0 - 1e-9) : std::floor(units * 10.0 + 1e-9);
    const QLocale locale;
    QString number = locale.toString(tenths / 10.0, 'f', 1);
    // Built from the locale's decimal separator, so "6,0" is trimmed to "6" where a comma is
    // written.
    const QString zero = locale.decimalPoint() + QLatin1Char('0');
    if (number.endsWith(zero))
        number.chop(zero.size());
    return (megabytes ? noteSizeText("%1 MB") : noteSizeText("%1 KB")).arg(number);
}

platform::Error sizeError(int code, const QString &title, const QString &message)
{
    return platform::Error(NoteSizeCheckErrorDomain, code,
                           {{platform::kLocalizedDescriptionKey, message}, {NoteSizeCheckTitleKey, title}});
}

platform::Error contentError(int code, const NoteSize &size)
{
    return sizeError(
        code, noteSizeText("Session Too Large"),
        noteSizeText("This session is too large for one note: %1 of text; a note takes at most %2.")
            .arg(sizeText(size.contentBytes, true),
                 sizeText(evernote::limits::kNoteContentLengthMax, false)));
}

} // namespace

NoteSize NoteSize::of(const QString &content, const std::vector<evernote::edam::Resource> &resources)
{
    NoteSize size;
    // UTF-8 bytes, not QString characters: "é" counts 2.
    size.contentBytes = content.toUtf8().size();
    for (const evernote::edam::Resource &resource : resources) {
        // Only each resource's body bytes are counted, not the rest of the resource.
        const qint64 bytes = qint64(resource.data.body.size());
        size.resourceBytes += bytes;
        size.largestResourceBytes = std::max(size.largestResourceBytes, bytes);
    }
    return size;
}

platform::Error NoteSizeCheck::errorBeforeSending(const NoteSize &size)
{
    // Content exactly at the limit passes; only more than kNoteContentLengthMax bytes is refused.
    if (size.contentBytes <= evernote::limits::kNoteContentLengthMax)
        return {};
    return contentError(NoteSizeCheckContentTooLongError, size);
}

platform::Error NoteSizeCheck::errorForRefusal(const platform::Error &serviceError, const NoteSize &size)
{
    // Errors of any other domain are never read as size refusals, so they give a null error.
    if (serviceError.domain != evernote::kEvernoteErrorDomain)
        return {};
    namespace edam = evernote::edam;
    const qint64 code = serviceError.code;
    // The parameter tells which limit was hit; the same code with another parameter falls through
    // to the null error at the end.
    const QString parameter = serviceError.userInfo.value(evernote::kParameterKey).toString();
    // Reuses the before-sending wording, but with the refused code 2.
    if (code == edam::EDAMErrorCode::BAD_DATA_FORMAT && parameter == QLatin1String("Note.content"))
        return contentError(NoteSizeCheckRefusedError, size);
    if (code == edam::EDAMErrorCode::LIMIT_REACHED && parameter == QLatin1String("Note.size"))
        return sizeError(
            NoteSizeCheckRefusedError, noteSizeText("Session Too Large"),
            noteSizeText("This session is too large for one note: %1 with its pictures, more than "
                         "this account takes in one note.")
                .arg(sizeText(size.total(), true)));
    if (code == edam::EDAMErrorCode::LIMIT_REACHED && parameter == QLatin1String("Resource.data.size"))
        return sizeError(
            NoteSizeCheckRefusedError, noteSizeText("Picture Too Large"),
            noteSizeText("A picture or file in this session is too large for a note: %1, more than "
                         "this account takes for one.")
                .arg(sizeText(size.largestResourceBytes, true)));
    if (code == edam::EDAMErrorCode::QUOTA_REACHED && parameter == QLatin1String("Accounting.uploadLimit"))
        return sizeError(
            NoteSizeCheckRefusedError, noteSizeText("Upload Limit Reached"),
            noteSizeText("This session (%1) is more than this account can still upload this month.")
                .arg(sizeText(size.total(), true)));
    return {};
}
