// The image copies of a local web clip: a clip whose page has no address or a file address shows its
// archived images from copies written under fixed names, which the session page and the note's media
// both name.
//
// For now this holds the names and their folder, which the session page needs to point a local
// page's images at their copies; the operation that writes the copies comes with the web-page clips.
//
// The folder is private to the user (0700) and lies in the cache folder, never under a shared
// temporary name another user could take first.
#pragma once

#include <QString>

class TWClip;

class CreateWebClipTempFileOperation
{
public:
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
};
