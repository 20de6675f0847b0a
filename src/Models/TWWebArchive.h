// A web page with the resources it was shown with, as one property list: the dictionary kept as the
// data file of a web clip. The main resource is the page itself; subresources are its images, style
// sheets and scripts; subframe archives are the pages of its frames, each an archive of its own.
//
// The stored form is a binary property list of the dictionary, with the keys below, so archives made
// from any copy share one format.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

inline const QString TWWebArchiveMainResourceKey = QStringLiteral("WebMainResource");
inline const QString TWWebArchiveSubresourcesKey = QStringLiteral("WebSubresources");
inline const QString TWWebArchiveSubframeArchivesKey = QStringLiteral("WebSubframeArchives");
inline const QString TWWebResourceDataKey = QStringLiteral("WebResourceData");
inline const QString TWWebResourceURLKey = QStringLiteral("WebResourceURL");
inline const QString TWWebResourceMIMETypeKey = QStringLiteral("WebResourceMIMEType");
inline const QString TWWebResourceTextEncodingNameKey = QStringLiteral("WebResourceTextEncodingName");
inline const QString TWWebResourceFrameNameKey = QStringLiteral("WebResourceFrameName");

struct TWWebResource
{
    QByteArray data;
    QString url; // null when the resource has none
    QString mimeType;
    QString textEncodingName;
    QString frameName;
};

struct TWWebArchive
{
    std::optional<TWWebResource> mainResource;
    QList<TWWebResource> subresources;
    QList<TWWebArchive> subframeArchives;

    // Nothing when the bytes are no property list or no dictionary. Entries of the wrong kind are
    // read as absent, so a damaged archive still gives what it holds intact.
    static std::optional<TWWebArchive> fromData(const QByteArray &bytes);
    // The binary property list.
    QByteArray data() const;
};
