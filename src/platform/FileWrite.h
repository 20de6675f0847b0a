// Replacing a file's content so that a failure never leaves it empty or half written.
//
// Qt's QSaveFile is not enough here: it buffers small writes, and when the buffer's flush fails at
// commit (a full disk) it still renames the empty temporary file over the target and answers true.
// This writes the bytes to a temporary file beside the target itself, checks every write, syncs the
// file to the disk, and only then renames it over the target; any failure removes the temporary file,
// leaves the target as it was, and answers false with the system's reason.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace platform {

// Replaces (or makes) the file at `path` with `data`. A new file gets `mode` less the process's umask.
// Answers true once the content is on the disk under `path`; otherwise false, `*error` (when given)
// says why, and the file at `path` is unchanged. Any thread; two writers of one path must not overlap.
bool writeFileAtomically(const QString &path, const QByteArray &data, mode_t mode = 0666,
                         QString *error = nullptr);

} // namespace platform
