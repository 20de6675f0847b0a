// One captured item: a piece of text, a web page, an image, or the placeholder of a copied address
// whose page is still being fetched. A clip belongs to one session through `sessionId` and its edge
// "collection": the clip goes when its session goes, and the session goes with its last clip.
//
// A clip that carries bytes (an image, a web archive) keeps them in a data file of its own,
// "<key>.data" in the folder "Clip" of the data folder. setData() writes the file atomically on the
// one clip file queue before it returns, so the file is on disk before the row that names it can
// commit; cleanUp() queues its removal there, after every write queued before it.
#pragma once

#include "Models/TWLocation.h"
#include "Models/model/VeskModelObject.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipNode.h"
#include "platform/DispatchQueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

// The kinds of clips.
inline const QString TWClipKindWeb = QStringLiteral("web");
inline const QString TWClipKindText = QStringLiteral("text");
inline const QString TWClipKindImage = QStringLiteral("image");
// The placeholder of a copied address whose page is being fetched.
inline const QString TWClipKindURL = QStringLiteral("url");

class TWClip : public VeskModel<TWClip>, public VeskDatabaseRelationshipNode
{
    Q_GADGET
    VESK_MODEL_CLASS
    Q_PROPERTY(QString contentHtml MEMBER m_contentHtml)
    Q_PROPERTY(QDateTime createdAt MEMBER m_createdAt)
    Q_PROPERTY(QString html MEMBER m_html)
    Q_PROPERTY(QString imageType MEMBER m_imageType)
    Q_PROPERTY(QString kind MEMBER m_kind)
    // A map (TWLocation::toMap), or nothing.
    Q_PROPERTY(QVariant location MEMBER m_location)
    Q_PROPERTY(QString text MEMBER m_text)
    Q_PROPERTY(QByteArray thumbnail MEMBER m_thumbnail)
    Q_PROPERTY(QString url MEMBER m_url)
    Q_PROPERTY(QString sessionId MEMBER m_sessionId)
    Q_PROPERTY(QString digest MEMBER m_digest)
    // An integer, or nothing.
    Q_PROPERTY(QVariant position MEMBER m_position)
    Q_PROPERTY(QString dataFilename MEMBER m_dataFilename)

public:
    // A new clip: a new key, made now.
    TWClip();
    explicit TWClip(Unarchiving unarchiving) : VeskModel(unarchiving) {}

    const QString &contentHtml() const { return m_contentHtml; }
    void setContentHtml(const QString &value) { m_contentHtml = value; }
    const QDateTime &createdAt() const { return m_createdAt; }
    void setCreatedAt(const QDateTime &value) { m_createdAt = value; }
    const QString &html() const { return m_html; }
    void setHtml(const QString &value) { m_html = value; }
    const QString &imageType() const { return m_imageType; }
    void setImageType(const QString &value) { m_imageType = value; }
    const QString &kind() const { return m_kind; }
    void setKind(const QString &value) { m_kind = value; }
    // Null for none, and for a stored value that is not a location (logged).
    std::optional<TWLocation> location() const;
    void setLocation(const std::optional<TWLocation> &location);
    const QString &text() const { return m_text; }
    void setText(const QString &value) { m_text = value; }
    const QByteArray &thumbnail() const { return m_thumbnail; }
    void setThumbnail(const QByteArray &value) { m_thumbnail = value; }
    const QString &url() const { return m_url; }
    void setUrl(const QString &value) { m_url = value; }
    const QString &sessionId() const { return m_sessionId; }
    void setSessionId(const QString &value) { m_sessionId = value; }
    const QString &digest() const { return m_digest; }
    void setDigest(const QString &value) { m_digest = value; }
    // Null when the clip has no place in its session yet.
    std::optional<qint64> position() const;
    void setPosition(std::optional<qint64> position);
    const QString &dataFilename() const { return m_dataFilename; }
    void setDataFilename(const QString &value) { m_dataFilename = value; }

    // The bytes of the data file: held ones, else read from the file once and held; null when the
    // clip has no data file or it cannot be read.
    QByteArray data() const;
    // Holds `bytes` and writes them to "<key>.data" (the data file, named in `dataFilename`),
    // atomically, on the clip file queue; returns when the file is on disk. A write that fails is
    // logged and answers false, and the clip then refuses to be saved until bytes are set again, so
    // no stored clip names a file that was never written. Null bytes forget the held bytes and the
    // file name (the file itself stays). Never call it on the clip file queue.
    bool setData(const QByteArray &bytes);
    // The data file's address; empty without a data file name (or with one that is not a plain file
    // name, which only a damaged row can hold).
    QUrl dataURL() const;
    // Queues the removal of the data file on the clip file queue and returns at once; the clip
    // keeps its file name. A removal that fails is logged. Inside a model transaction the removal
    // waits for the transaction's end and happens only when the clip's row is gone then, so a
    // rollback keeps the file of the row it keeps.
    void cleanUp() const;
    void objectWillDelete() const { cleanUp(); }

    // No edge without a session; else the edge "collection" to it, which removes the clip with its
    // session and the session with its last clip.
    VeskDatabaseRelationshipEdges veskDatabaseRelationshipEdges() const override;

    // "<TWClip#<key>>".
    QString description() const;

    static QString applicationDocumentsDirectory();
    // "Clip" in the data folder, worked out and created once per process.
    static QString dataFileDirectory();
    // Test-only: the folder data files go to from now on (null: the normal one).
    static void setDataFileDirectoryForTesting(const QString &folder);
    // The one serial queue of every data file write and removal.
    static platform::DispatchQueuePtr fileQueue();

protected:
    bool readyToSave() const override;

private:
    // The data file's path, or null.
    QString dataFilePath() const;

    QString m_contentHtml;
    QDateTime m_createdAt;
    QString m_html;
    QString m_imageType;
    QString m_kind;
    QVariant m_location;
    QString m_text;
    QByteArray m_thumbnail;
    QString m_url;
    QString m_sessionId;
    QString m_digest;
    QVariant m_position;
    QString m_dataFilename;

    // Not archived.
    mutable QByteArray m_data;
    bool m_dataWriteFailed = false;
};
