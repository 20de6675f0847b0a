// A note's size against the service's limits: the check made before a note is sent, and the words
// the session's banner shows when the note is too large, whether this check or the service refused
// it. Only the content's limit is the same for every account; the whole note's, a resource's and the
// monthly upload quota depend on the account, which the program does not read, so those refusals
// come from the service and are put in words here.
#pragma once

#include "platform/Error.h"

#include "edam/Types_types.h"

#include <QString>

#include <vector>

// A note refused for its size, before it was sent (code 1: the content is over the service's limit)
// or by the service (code 2). The description is what the user is told, in words with the sizes;
// the title is under NoteSizeCheckTitleKey.
inline const QString NoteSizeCheckErrorDomain = QStringLiteral("NoteSizeCheckDomain");
inline const QString NoteSizeCheckTitleKey = QStringLiteral("title");
constexpr int NoteSizeCheckContentTooLongError = 1;
constexpr int NoteSizeCheckRefusedError = 2;

struct NoteSize
{
    qint64 contentBytes = 0;         // the ENML content, UTF-8
    qint64 resourceBytes = 0;        // all resources together
    qint64 largestResourceBytes = 0; // the largest one

    static NoteSize of(const QString &content, const std::vector<evernote::edam::Resource> &resources);
    qint64 total() const { return contentBytes + resourceBytes; }
};

namespace NoteSizeCheck {

// The refusal of a note over the limits every account has; a null error when it may be sent.
platform::Error errorBeforeSending(const NoteSize &size);

// The service's refusal of the note for its size (content, note, resource or upload limit) told in
// words; a null error for any other failure.
platform::Error errorForRefusal(const platform::Error &serviceError, const NoteSize &size);

} // namespace NoteSizeCheck
