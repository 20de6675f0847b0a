// The image copies of a local web clip: a clip whose page has no address or a file address shows its
// archived images from copies written under fixed names, which the session page and the note's media
// both name.
//
// The folder is private to the user (0700) and lies in the cache folder, never under a shared
// temporary name another user could take first. A clip's copies go with its data file; copies
// whose clip is gone (written after it was deleted, or left by a crash) are swept at start.
#pragma once

#include "Models/TWClip.h"
#include "platform/Operation.h"
#include "platform/OperationQueue.h"

#include <QString>

#include <functional>
#include <memory>

class CreateWebClipTempFileOperation : public platform::Operation
{
public:
    explicit CreateWebClipTempFileOperation(TWClip::Ptr clip) : m_clip(std::move(clip)) {}
    const TWClip::Ptr &clip() const { return m_clip; }

    // The queue the copies are written on (default width), made once.
    static platform::OperationQueue &sharedQueue();
    // A new operation for `clip`, queued on the shared queue.
    static std::shared_ptr<CreateWebClipTempFileOperation> createTempFileForWebClip(const TWClip::Ptr &clip);
    // A clip whose page has no address or a file address shows its images from copies.
    static bool needsTemporaryFiles(const TWClip &clip);

    // Removes the copies of the clip with `key`.
    static void removeTemporaryFilesForClipKey(const QString &key);
    // Removes every file of the folder that is no copy of a clip `isStored` knows; answers how many.
    static int removeLeftoverTemporaryFiles(const std::function<bool(const QString &key)> &isStored);

    // "WebClipImages" in the cache folder, with a trailing separator; made (mode 0700) on first use.
    static QString temporaryDirectory();
    // Test-only: the folder from now on (null: the normal one).
    static void setTemporaryDirectoryForTesting(const QString &folder);

    // The copy of subresource `index` (counting every subresource of the archive) of `clip`:
    // "<key>_<index>.<subtype>" in the temporary directory, the subtype being what follows the
    // MIME type's last "/".
    static QString temporaryFilePathForResourceAtIndex(int index, const QString &mimeType,
                                                       const TWClip &clip);
    static QString temporaryFilePathForResourceAtIndex(int index, const QString &mimeType,
                                                       const QString &temporaryPath, const QString &prefix);

protected:
    // Writes the clip's five image types of subresources to their copies.
    void main() override;

private:
    const TWClip::Ptr m_clip;
};
