// Keeps the note service's secrets out of everything a person may read or send on: log lines and the
// log copy attached to a support mail. Both go through scrubSecrets(), the one place that knows
// what a secret looks like:
//
//   - the value of an OAuth parameter that grants access (oauth_token, oauth_token_secret,
//     oauth_verifier, oauth_signature), in an address, a form, the OAuth header (quoted) or a line
//     of text;
//   - anything shaped like one of the service's authentication tokens ("S=s1:U=1a:E=...:H=...", also
//     percent-encoded once or more, or wrapped onto the next line between two of its fields),
//     wherever it stands;
//   - every value registered with registerSecret() (the consumer secret, the tokens the session
//     holds), which need not have a recognisable shape.
//
// Each is replaced by "[secret]"; the rest of the text is left as it was.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

inline constexpr char kScrubbedSecret[] = "[secret]";

// The text with every secret replaced. Cheap for text that holds none (no expression runs then).
QString scrubSecrets(const QString &text);
// The same over UTF-8 bytes (a log file).
QByteArray scrubSecrets(const QByteArray &utf8);

// Adds a value that must never appear in the log or a mail. Values shorter than 8 characters are
// ignored: scrubbing them would blank ordinary words. Kept for the life of the process (a token of a
// signed-out account is no less secret). Any thread.
void registerSecret(const QString &secret);

} // namespace platform
