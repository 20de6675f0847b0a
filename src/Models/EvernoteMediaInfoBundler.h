// The resources of one note and the media-info map the ENML converter reads: for each image the
// session page shows from a local file (an image clip's data file, or an image of a local web clip's
// archive written to a temporary file), the address text of its `src` mapped to the MD5 of its bytes
// and its MIME type, and one resource record carrying the bytes.
//
// The page and the map must agree on every address text, so both come from one function each:
// imageSourceWithClip() for an image clip and CreateWebClipTempFileOperation's
// temporaryFilePathForResourceAtIndex() for an archived image; the session page writes what they
// answer into the `src` attributes, and the bundler keys the map by the same texts. Each key is registered in
// its written form and in its percent-decoded form, because the converter looks a source up decoded first: an
// address with a space or non-ASCII letters then still finds its resource.
//
// A bundler is made, filled and read by one note operation on one thread.
#pragma once

#include "Models/TWClip.h"
#include "platform/Error.h"

#include "edam/Types_types.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <string>
#include <vector>

inline const QString EvernoteMediaInfoHashKey = QStringLiteral("hash");
inline const QString EvernoteMediaInfoTypeKey = QStringLiteral("type");
inline const QString EvernoteMediaInfoBundlerErrorDomain = QStringLiteral("EvernoteMediaInfoBundlerError");

class EvernoteMediaInfoBundler
{
public:
    EvernoteMediaInfoBundler() = default;

    // The `src` text of an image clip on the session page: its data file's "file://" address,
    // percent-encoded. Empty for a clip without a data file.
    static QString imageSourceWithClip(const TWClip &clip);
    // Adds what the clip brings by its kind: an image clip its bytes; a web clip with archive data
    // and no address or a "file://" one the usable subresources of its archive; others nothing.
    // False, with error() set, when an image clip's bytes cannot be read: the note must not go
    // without them.
    bool addMediaWithClip(const TWClip &clip);
    bool addMediaWithImageClip(const TWClip &clip);
    void addMediaWithWebClip(const TWClip &clip);
    // Maps `source` (and its decoded form) to the bytes' hash and type, and adds the resource.
    void addMediaWithData(const QByteArray &data, const QString &source, const QString &mimeType);
    void addResourceWithData(const QByteArray &data, const QString &mimeType);

    const QVariantMap &mediaInfo() const { return m_mediaInfo; }
    const std::vector<evernote::edam::Resource> &resources() const { return m_resources; }
    std::vector<evernote::edam::Resource> takeResources() { return std::move(m_resources); }
    // Why the last addMediaWithClip() answered false.
    const platform::Error &error() const { return m_error; }

private:
    void addMediaInfo(const QString &source, const QByteArray &hash, const QString &mimeType);
    void addResource(std::string body, const QByteArray &hash, const QString &mimeType);

    QVariantMap m_mediaInfo;
    std::vector<evernote::edam::Resource> m_resources;
    platform::Error m_error;
};
