// The clip pipeline's access layer over the store: it stores new clips in their sessions, reads,
// saves and deletes sessions with their clips and data files, finds the sessions to resend, and
// keeps the local copies of the account's notebooks and tags.
//
// Reads go through a connection of the layer's own; writes of clips, sessions, notebooks and tags
// go through the model base (the shared model connection, or the calling thread's model
// transaction), except the pruning of notebooks and tags, which writes through the own connection.
// Every write returns after its commit, so a read made afterwards through any connection sees it.
//
// The shared layer serves the pipeline (clip operations, note delivery); each screen makes a layer
// of its own on a connection of its own. Calls are blocking and may come from any thread, but never
// from inside a transaction of the layer's own connection, and the writes never from inside a
// transaction of the shared model connection that is not the calling thread's model transaction.
#pragma once

#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "Models/TWLocation.h"
#include "Models/TWNotebook.h"
#include "Models/TWTag.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class TWSettings;
class VeskDatabaseConnection;
class VeskDatabaseReadTransaction;

class TWDatabaseManager
{
public:
    using SessionBlock = std::function<void(const TWClipSession::Ptr &session, const TWClip::List &clips)>;

    // The pipeline's layer, made once on a new connection of the shared model manager's database.
    static std::shared_ptr<TWDatabaseManager> sharedManager();

    // `settings` gives new sessions their default tags; the shared settings when null. It must
    // outlive the layer.
    explicit TWDatabaseManager(std::shared_ptr<VeskDatabaseConnection> connection,
                               TWSettings *settings = nullptr);

    const std::shared_ptr<VeskDatabaseConnection> &connection() const { return m_connection; }
    void setConnection(std::shared_ptr<VeskDatabaseConnection> connection);
    TWSettings &settings() const { return *m_settings; }
    void setSettings(TWSettings *settings);

    // ---- clip creation. Each runs one model transaction that finds or makes the clip's session and
    // stores clip and session together, and answers the stored clip (its key and session set) after
    // the commit. A clip whose data file cannot be written, or whose transaction does not commit,
    // is not stored and its session is left as it was: the answer is null (logged), and a data file
    // written for it is removed again.

    // A web page. A null, empty or "file:///" address starts a new session; any other joins the
    // first session stored with that address. The digest is the HTML's when the archive is given,
    // else the address's. `replacing`, the placeholder of the address the page was fetched for, is
    // removed in the same transaction: the page and the placeholder's removal are stored together
    // or not at all.
    TWClip::Ptr createWebClip(const QString &url, const QString &html, const QString &text,
                              const QString &title, const QByteArray &thumbnail,
                              const std::optional<TWLocation> &location, const QByteArray &webArchive,
                              const TWClip::Ptr &replacing = nullptr);
    // An image, in `session` (one more clip, counted on the stored row and on the given object) or
    // in a new session when null. A given session whose row is gone (a sent note took its clips) is
    // stored again with this clip alone, "preview" and without error texts.
    TWClip::Ptr createImageClip(const QByteArray &imageData, const QByteArray &thumbnailData,
                                const QString &imageType, const std::optional<TWLocation> &location,
                                const TWClipSession::Ptr &session = nullptr);
    // The thumbnail of an image, asked for once its data file is written (the image may still be
    // decoded elsewhere meanwhile); none when the bytes turned out to be no image.
    using ThumbnailSource = std::function<std::optional<QByteArray>()>;
    // createImageClip() with the digest of `imageData` already made. `thumbnail` is asked once on
    // every way out, also when the data file could not be written. Nothing is stored and no data
    // file is left when it answers none; the answer is then null, and nothing is logged.
    TWClip::Ptr createImageClipWithDigest(const QByteArray &imageData, const QString &digest,
                                          const ThumbnailSource &thumbnail, const QString &imageType,
                                          const std::optional<TWLocation> &location,
                                          const TWClipSession::Ptr &session = nullptr);
    // A text, always in a new session.
    TWClip::Ptr createTextClip(const QString &text, const std::optional<TWLocation> &location);
    // The placeholder of a copied address whose page is still to be fetched, in a new session.
    TWClip::Ptr createURLClip(const QString &urlString, const std::optional<TWLocation> &location);

    // The first clip stored with `digest` (own connection), or null.
    TWClip::Ptr clipWithDigest(const QString &digest) const;
    // The first session stored with the address, or null.
    TWClipSession::Ptr firstClipCollectionWithUrl(const QString &url) const;

    // ---- sessions
    // The session's clips by position (own connection).
    TWClip::List itemsWithSession(const TWClipSession &session) const;
    // The session's clips in the order of their edges.
    static TWClip::List itemsWithSession(const TWClipSession &session,
                                         VeskDatabaseReadTransaction &transaction);
    // The clip of the session's first edge (not the lowest position), or null.
    TWClip::Ptr firstItemWithSession(const TWClipSession &session) const;
    static TWClip::Ptr firstItemWithSession(const TWClipSession &session, VeskDatabaseConnection &connection);
    static TWClip::Ptr firstItemWithSession(const TWClipSession &session,
                                            VeskDatabaseReadTransaction &transaction);
    // The number of clips tied to the session.
    quint64 countItemsWithSession(const TWClipSession &session) const;
    static quint64 countItemsWithSession(const TWClipSession &session,
                                         VeskDatabaseReadTransaction &transaction);

    // Calls `block` with each session stored in `state` and its clips (edge order), in one read
    // transaction of the own connection; a failed session only when its error kind is `errorKind`.
    // The block runs on the own connection's queue: it may call this layer's writes and notebook
    // look-ups, which go through the model connection, but no read of the own connection.
    void enumerateSessionWithState(const QString &state, const QString &errorKind,
                                   const SessionBlock &block) const;

    // Stores the editor's result in one model transaction: `items` still stored are saved as given
    // (one whose row went, taken by a sent note, is not brought back); of the
    // session's stored clips, those the editor showed (`shownKeys`; every stored clip when none are
    // given) and dropped are deleted, their data files removed once that has committed, while clips
    // it never showed (joined after it read the session, or of a kind it does not show) stay as they
    // are. The clip count becomes the number of clips left; with none left the session goes with its
    // clips. Of the session, only the editor's fields (title, tags, highlight, notebook) and the new
    // count go onto the stored row: its state and error texts stay as stored, since delivery may have
    // recorded a failure after the editor read the session. A session whose row is gone (its note was
    // sent meanwhile) is not brought back: nothing is written. Answers whether the session was stored.
    bool saveSession(TWClipSession &session, const TWClip::List &items,
                     const std::optional<QSet<QString>> &shownKeys = std::nullopt);
    // Deletes the session and its clips in one model transaction, then removes the clips' data
    // files; when the transaction does not commit, rows and files stay. Answers whether it committed.
    bool deleteSession(const TWClipSession &session);
    // After a note was made: deletes the clips it was made from (those of `sentClipKeys` still in the
    // session) in one model transaction, then removes their data files. With no other clip left the
    // session goes with them; a clip that joined while the note was on its way keeps the session, which
    // becomes one to edit and send again ("preview", no error texts, its clip count). Answers whether
    // the session is gone; none when the transaction did not commit (nothing changed).
    std::optional<bool> deleteSentClips(const TWClipSession &session, const QSet<QString> &sentClipKeys);
    // The same inside `t`, for the session stored under `sessionKey`; answers whether it went.
    static bool deleteSentClips(const QString &sessionKey, const QSet<QString> &sentClipKeys,
                                VeskDatabaseReadWriteTransaction &t);
    // Stores on the session's row that the service has its note, made of `sentClipKeys`, while their
    // removal cannot be stored; a smaller write than the removal, which a nearly full disk may still
    // take. The row becomes "sending" (a resend sends a session stored as "failed"), whose removal
    // the next start finishes. Answers whether it was stored (false also when the row is gone).
    bool recordSentClips(const TWClipSession &session, const QSet<QString> &sentClipKeys);
    // Stores on the session's row, in one write, that its note is about to go with `mark` (made at
    // `createdAt`, of `clipKeys`): the row becomes "sending", so that a program ended before the
    // service's answer is stored leaves a session the next send asks the service about first. An
    // empty mark forgets it (the send's end is known) and leaves the state. Answers whether it was
    // stored (false also when the row is gone). Inside a model transaction it joins that transaction.
    bool recordSendMark(const TWClipSession &session, const QString &mark, const QDateTime &createdAt,
                        const QSet<QString> &clipKeys);
    // Sets the state (the session's observers hear it) and stores it with the session's error texts
    // onto the stored row, whose other fields (the editor's, the count) stay; a session whose row is
    // gone (its note was sent meanwhile) is not brought back: nothing is written. Inside a model
    // transaction it joins that transaction. Answers whether the row was written (joined: will be,
    // when that transaction commits); false when there was no row or the transaction did not commit.
    bool updateSession(TWClipSession &session, const QString &state);
    // Deletes the clip's row only; its data file is not touched (the placeholder has none). Answers
    // whether the removal was stored.
    bool deleteClip(const TWClip &clip);

    // ---- notebooks and tags
    // The notebook stored for the service identifier, made or brought up to date; written only
    // when something changed (a share field that is null on one side alone is no change). Null
    // (logged) when that write did not commit.
    TWNotebook::Ptr findOrCreateNotebook(const QString &guid, const QString &name, bool isDefaultNotebook,
                                         bool isSharedNotebook, const QString &shareOwner,
                                         const QString &shareKey, const QString &shareNoteStoreUrl);
    // Removes every stored notebook not in `keep` (own connection, one transaction); answers the
    // removed keys, none when that transaction did not commit. Sessions that chose a removed
    // notebook forget it in the same commit.
    QStringList removeAllNotebooksExcludingNotebooks(const TWNotebook::List &keep);
    // The tag stored for the service identifier, made or renamed as needed; null (logged) when that
    // write did not commit.
    TWTag::Ptr findOrCreateTag(const QString &guid, const QString &name);
    QStringList removeAllTagsExcludingTags(const TWTag::List &keep);

    // Notebook look-ups go through the model base, so note delivery may call them from inside
    // enumerateSessionWithState's block without waiting for the connection it holds.
    TWNotebook::Ptr notebookWithUUID(const QString &key) const;
    // The first notebook, in the collection's order, named exactly `name`; null for a null name.
    TWNotebook::Ptr notebookWithName(const QString &name) const;
    // The first notebook flagged default, or null.
    TWNotebook::Ptr defaultNotebook() const;

private:
    // Runs one create in a model transaction: `create` makes the clip (into its argument, as soon
    // as it exists) and stores it with its session, answering false when the clip was refused.
    // Answers the clip once committed; otherwise null, logged, nothing stored and the data file
    // written for the clip removed.
    using CreateBlock = std::function<bool(VeskDatabaseReadWriteTransaction &t, TWClip::Ptr &clip)>;
    static TWClip::Ptr runCreate(const CreateBlock &create);
    // Changes the stored row of the session with `change` and stores it, inside the current model
    // transaction or one of its own; a row that is gone is not brought back. Answers whether it was
    // written (joined: will be, when that transaction commits).
    static bool changeSessionRow(const QString &sessionKey, const std::function<void(TWClipSession &row)> &change);
    QStringList removeAllExcluding(const QString &collection, const QStringList &keep);
    TWClipSession::Ptr newSession() const;
    // A clip filled by `fill`, stored with a new session of its own in one model transaction.
    TWClip::Ptr createClipInNewSession(const std::function<void(TWClip &clip)> &fill);

    std::shared_ptr<VeskDatabaseConnection> m_connection;
    TWSettings *m_settings = nullptr;
};
