#include "Models/TWDatabaseManager.h"

#include "Models/TWSettings.h"
#include "Models/VeskDatabaseInitializer.h"
#include "Models/model/VeskModelManager.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipEdge.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipTransaction.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Logging.h"
#include "webcontent/TWDigest.h"
#include "webcontent/TWENMLHelper.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace {

const QString kCollectionEdge = QStringLiteral("collection");

std::optional<VeskDatabaseQuery> equalTo(const QString &column, const QVariant &value)
{
    return VeskDatabaseQuery::queryWithParameters(QStringLiteral("WHERE %1 = ?").arg(column), {value});
}

// The edges "collection" that point at the session, in edge order.
template <class Block>
void enumerateClipEdges(const QString &sessionKey, VeskDatabaseReadTransaction &t, Block block)
{
    const auto relationship = std::dynamic_pointer_cast<VeskDatabaseRelationshipTransaction>(
        t.ext(VeskDatabaseInitializer::relationshipName()));
    if (!relationship)
        return;
    relationship->enumerateEdgesWithNameDestinationKey(
        kCollectionEdge, sessionKey, TWClipSession::staticCollectionName(),
        [&](const VeskDatabaseRelationshipEdgePtr &edge, bool &stop) { block(edge, stop); });
}

template <class Block>
void enumerateClipEdges(const TWClipSession &session, VeskDatabaseReadTransaction &t, Block block)
{
    enumerateClipEdges(session.key(), t, std::move(block));
}

TWClip::Ptr clipAtEdge(const VeskDatabaseRelationshipEdgePtr &edge, VeskDatabaseReadTransaction &t)
{
    if (edge->sourceCollection() != TWClip::staticCollectionName())
        return nullptr;
    return TWClip::find(edge->sourceKey(), t);
}

// What a writer holding a copy read earlier stores: the row as it stands in `t`, for the writer to
// put only its own fields on, so that another writer's fields stored since stay; a copy of `session`
// when there is no (readable) row, which is then stored as given.
TWClipSession::Ptr sessionRowToWrite(const TWClipSession &session, VeskDatabaseReadTransaction &t)
{
    if (TWClipSession::Ptr row = TWClipSession::find(session.key(), t))
        return row;
    return std::make_shared<TWClipSession>(session);
}

QStringList keysOf(const auto &objects)
{
    QStringList keys;
    keys.reserve(objects.size());
    for (const auto &object : objects) {
        if (object)
            keys.append(object->key());
    }
    return keys;
}

} // namespace

std::shared_ptr<TWDatabaseManager> TWDatabaseManager::sharedManager()
{
    static const std::shared_ptr<TWDatabaseManager> manager =
        std::make_shared<TWDatabaseManager>(VeskModelManager::sharedManager()->database()->newConnection());
    return manager;
}

TWDatabaseManager::TWDatabaseManager(std::shared_ptr<VeskDatabaseConnection> connection, TWSettings *settings)
    : m_connection(std::move(connection)), m_settings(settings ? settings : &TWSettings::sharedSettings())
{
}

void TWDatabaseManager::setConnection(std::shared_ptr<VeskDatabaseConnection> connection)
{
    m_connection = std::move(connection);
}

void TWDatabaseManager::setSettings(TWSettings *settings)
{
    m_settings = settings ? settings : &TWSettings::sharedSettings();
}

// ---- clip creation

TWClipSession::Ptr TWDatabaseManager::newSession() const
{
    auto session = std::make_shared<TWClipSession>();
    session->setClipCount(1);
    session->setTags(m_settings->defaultTagsName());
    return session;
}

TWClip::Ptr TWDatabaseManager::runCreate(const CreateBlock &create)
{
    TWClip::Ptr clip;
    bool committed = false;
    try {
        committed = TWClipSession::transaction([&](VeskDatabaseReadWriteTransaction &t) {
            // Nothing of a refused clip may stay: its session would count a clip it does not have.
            if (!create(t, clip))
                t.rollback();
        });
    } catch (...) {
        // No row names the file of a clip that was never stored (its key is new), so it goes now.
        if (clip)
            clip->cleanUp();
        throw;
    }
    if (committed)
        return clip;
    if (clip) {
        TW_LOG_ERROR(QStringLiteral("unexpected: clip not created (%1)").arg(clip->description()));
        clip->cleanUp();
    }
    return nullptr;
}

TWClip::Ptr TWDatabaseManager::createWebClip(const QString &url, const QString &html, const QString &text,
                                             const QString &title, const QByteArray &thumbnail,
                                             const std::optional<TWLocation> &location,
                                             const QByteArray &webArchive, const TWClip::Ptr &replacing)
{
    const QString noteTitle = TWENMLHelper::titleStringWithString(title);
    return runCreate([&](VeskDatabaseReadWriteTransaction &t, TWClip::Ptr &clip) {
        // The placeholder's session goes with it (its last clip) at the commit.
        if (replacing)
            TWClip(*replacing).deleteWithTransaction(t);
        TWClipSession::Ptr session;
        // A local page or a clip without an address belongs to no earlier session.
        if (!url.isEmpty() && url != QLatin1String("file:///"))
            session = TWClipSession::findFirstWithIndex(VeskDatabaseInitializer::urlIndexName(),
                                                        equalTo("url", url), t);
        if (session) {
            session->setClipCount(session->clipCount() + 1);
        } else {
            session = newSession();
            session->setUrl(url);
            session->setTitle(noteTitle);
        }

        clip = std::make_shared<TWClip>();
        clip->setKind(TWClipKindWeb);
        clip->setUrl(url);
        clip->setLocation(location);
        clip->setThumbnail(thumbnail);
        clip->setText(text);
        clip->setHtml(html);
        if (!webArchive.isNull() && !clip->setData(webArchive))
            return false;
        clip->setSessionId(session->key());
        clip->setDigest(webArchive.isNull() ? MD5HexDigest(url) : MD5HexDigest(html));
        clip->setPosition(session->clipCount());
        if (!clip->saveWithTransaction(t))
            return false;

        if (!title.isNull() && session->title().isEmpty())
            session->setTitle(noteTitle);
        session->saveWithTransaction(t);
        return true;
    });
}

TWClip::Ptr TWDatabaseManager::createImageClip(const QByteArray &imageData, const QByteArray &thumbnailData,
                                               const QString &imageType,
                                               const std::optional<TWLocation> &location,
                                               const TWClipSession::Ptr &givenSession)
{
    return createImageClipWithDigest(
        imageData, MD5HexDigest(imageData), [&] { return std::optional<QByteArray>(thumbnailData); },
        imageType, location, givenSession);
}

TWClip::Ptr TWDatabaseManager::createImageClipWithDigest(const QByteArray &imageData, const QString &digest,
                                                         const ThumbnailSource &thumbnail,
                                                         const QString &imageType,
                                                         const std::optional<TWLocation> &location,
                                                         const TWClipSession::Ptr &givenSession)
{
    // The data file is written and synced before the write transaction starts: other writers do not
    // wait for the disk, and the thumbnail can be made meanwhile. Until the row commits the file is
    // named by nothing and goes again on every way out.
    auto prepared = std::make_shared<TWClip>();
    prepared->setKind(TWClipKindImage);
    prepared->setImageType(imageType);
    const bool written = prepared->setData(imageData);
    std::optional<QByteArray> thumbnailData;
    try {
        thumbnailData = thumbnail();
    } catch (...) {
        prepared->cleanUp();
        throw;
    }
    if (!written || !thumbnailData) {
        prepared->cleanUp();
        // Bytes that are no image are refused as such, also where their file could not be written.
        if (thumbnailData)
            TW_LOG_ERROR(QStringLiteral("unexpected: clip not created (%1)").arg(prepared->description()));
        return nullptr;
    }
    prepared->setThumbnail(*thumbnailData);
    prepared->setLocation(location);
    prepared->setDigest(digest);

    const qint64 clipCountBefore = givenSession ? givenSession->clipCount() : 0;
    TWClip::Ptr result = runCreate([&](VeskDatabaseReadWriteTransaction &t, TWClip::Ptr &clip) {
        clip = prepared;
        TWClipSession::Ptr session;
        if (givenSession) {
            // Read earlier: only the count is this create's to change. With its row gone (a note
            // took every clip it had meanwhile) it starts again with this clip alone, as one to edit
            // and send: the copy's state, errors and count were that note's.
            session = TWClipSession::find(givenSession->key(), t);
            if (!session) {
                session = std::make_shared<TWClipSession>(*givenSession);
                session->setState(TWClipSessionStatePreview);
                session->setErrorKind(QString());
                session->setErrorTitle(QString());
                session->setErrorMessage(QString());
                session->setSendMark(QString());
                session->setSendMarkCreatedAt(QDateTime());
                session->setSendMarkClipKeys({});
                session->setClipCount(0);
            }
            session->setClipCount(session->clipCount() + 1);
            givenSession->setClipCount(session->clipCount());
        } else {
            session = newSession();
        }

        clip->setSessionId(session->key());
        clip->setPosition(session->clipCount());
        if (!clip->saveWithTransaction(t))
            return false;
        session->saveWithTransaction(t);
        return true;
    });
    // The caller's session must not count a clip that was not stored.
    if (!result && givenSession)
        givenSession->setClipCount(clipCountBefore);
    return result;
}

TWClip::Ptr TWDatabaseManager::createClipInNewSession(const std::function<void(TWClip &clip)> &fill)
{
    return runCreate([&](VeskDatabaseReadWriteTransaction &t, TWClip::Ptr &clip) {
        const TWClipSession::Ptr session = newSession();
        session->saveWithTransaction(t);

        clip = std::make_shared<TWClip>();
        fill(*clip);
        clip->setSessionId(session->key());
        return clip->saveWithTransaction(t);
    });
}

TWClip::Ptr TWDatabaseManager::createTextClip(const QString &text, const std::optional<TWLocation> &location)
{
    return createClipInNewSession([&](TWClip &clip) {
        clip.setKind(TWClipKindText);
        clip.setText(text);
        clip.setLocation(location);
        clip.setDigest(MD5HexDigest(text));
    });
}

TWClip::Ptr TWDatabaseManager::createURLClip(const QString &urlString,
                                             const std::optional<TWLocation> &location)
{
    // No address or title on the session: the page's web clip joins or starts the address's session.
    return createClipInNewSession([&](TWClip &clip) {
        clip.setKind(TWClipKindURL);
        clip.setText(urlString);
        clip.setLocation(location);
        clip.setDigest(MD5HexDigest(urlString));
        clip.setUrl(urlString);
    });
}

TWClip::Ptr TWDatabaseManager::clipWithDigest(const QString &digest) const
{
    TWClip::Ptr clip;
    m_connection->readWithBlock([&](VeskDatabaseReadTransaction &t) {
        clip = TWClip::findFirstWithIndex(VeskDatabaseInitializer::digestIndexName(),
                                          equalTo("digest", digest), t);
    });
    return clip;
}

TWClipSession::Ptr TWDatabaseManager::firstClipCollectionWithUrl(const QString &url) const
{
    return TWClipSession::findFirstWithIndex(VeskDatabaseInitializer::urlIndexName(), equalTo("url", url));
}

// ---- sessions

TWClip::List TWDatabaseManager::itemsWithSession(const TWClipSession &session, VeskDatabaseReadTransaction &t)
{
    TWClip::List clips;
    enumerateClipEdges(session, t, [&](const VeskDatabaseRelationshipEdgePtr &edge, bool &) {
        if (TWClip::Ptr clip = clipAtEdge(edge, t))
            clips.append(std::move(clip));
    });
    return clips;
}

TWClip::List TWDatabaseManager::itemsWithSession(const TWClipSession &session) const
{
    TWClip::List clips;
    m_connection->readWithBlock(
        [&](VeskDatabaseReadTransaction &t) { clips = itemsWithSession(session, t); });
    // A clip without a position sorts first; equal positions keep their edge order.
    std::stable_sort(clips.begin(), clips.end(), [](const TWClip::Ptr &a, const TWClip::Ptr &b) {
        return a->position().value_or(std::numeric_limits<qint64>::min()) <
               b->position().value_or(std::numeric_limits<qint64>::min());
    });
    return clips;
}

TWClip::Ptr TWDatabaseManager::firstItemWithSession(const TWClipSession &session,
                                                    VeskDatabaseReadTransaction &transaction)
{
    TWClip::Ptr first;
    enumerateClipEdges(session, transaction, [&](const VeskDatabaseRelationshipEdgePtr &edge, bool &stop) {
        first = clipAtEdge(edge, transaction);
        stop = true;
    });
    return first;
}

TWClip::Ptr TWDatabaseManager::firstItemWithSession(const TWClipSession &session,
                                                    VeskDatabaseConnection &connection)
{
    TWClip::Ptr first;
    connection.readWithBlock(
        [&](VeskDatabaseReadTransaction &t) { first = firstItemWithSession(session, t); });
    return first;
}

TWClip::Ptr TWDatabaseManager::firstItemWithSession(const TWClipSession &session) const
{
    return firstItemWithSession(session, *m_connection);
}

quint64 TWDatabaseManager::countItemsWithSession(const TWClipSession &session, VeskDatabaseReadTransaction &t)
{
    const auto relationship = std::dynamic_pointer_cast<VeskDatabaseRelationshipTransaction>(
        t.ext(VeskDatabaseInitializer::relationshipName()));
    return relationship ? relationship->edgeCountWithNameDestinationKey(kCollectionEdge, session.key(),
                                                                        TWClipSession::staticCollectionName())
                        : 0;
}

quint64 TWDatabaseManager::countItemsWithSession(const TWClipSession &session) const
{
    quint64 count = 0;
    m_connection->readWithBlock(
        [&](VeskDatabaseReadTransaction &t) { count = countItemsWithSession(session, t); });
    return count;
}

void TWDatabaseManager::enumerateSessionWithState(const QString &state, const QString &errorKind,
                                                  const SessionBlock &block) const
{
    m_connection->readWithBlock([&](VeskDatabaseReadTransaction &t) {
        const TWClipSession::List sessions = TWClipSession::findWithIndex(
            VeskDatabaseInitializer::sessionStateIndexName(), equalTo("state", state), t);
        for (const TWClipSession::Ptr &session : sessions) {
            if (session->state() == TWClipSessionStateFailed && session->errorKind() != errorKind)
                continue;
            block(session, itemsWithSession(*session, t));
        }
    });
}

bool TWDatabaseManager::saveSession(TWClipSession &session, const TWClip::List &items,
                                    const std::optional<QSet<QString>> &shownKeys)
{
    const QStringList keptKeys = keysOf(items);
    const QSet<QString> kept(keptKeys.cbegin(), keptKeys.cend());
    bool stored = false;
    const bool committed = TWClipSession::transaction([&](VeskDatabaseReadWriteTransaction &t) {
        // A session whose row went meanwhile (its note was sent) is not brought back, nor its clips.
        if (!t.hasObjectForKey(session.key(), session.collectionName()))
            return;
        stored = true;
        // Read in the transaction: a clip that joined the session after the editor read it is seen
        // here, and kept unless the editor showed it.
        const TWClip::List current = itemsWithSession(session, t);
        for (const TWClip::Ptr &clip : current) {
            if (kept.contains(clip->key()) || (shownKeys && !shownKeys->contains(clip->key())))
                continue;
            clip->deleteWithTransaction(t);
            // Inside the model transaction the file goes only once the row is gone at its end.
            clip->cleanUp();
        }
        // A clip whose row went meanwhile (a note was made of it) is not brought back.
        for (const TWClip::Ptr &clip : items) {
            if (clip && t.hasObjectForKey(clip->key(), clip->collectionName()))
                clip->saveWithTransaction(t);
        }
        session.setClipCount(qint64(countItemsWithSession(session, t)));
        // Only the editor's fields: the state and error texts are delivery's (and the address
        // fetch's), which may have stored a failure since the editor read the session.
        const TWClipSession::Ptr row = sessionRowToWrite(session, t);
        row->setTitle(session.title());
        row->setTags(session.tags());
        row->setHighlight(session.highlight());
        row->setNotebookId(session.notebookId());
        row->setClipCount(session.clipCount());
        // With no clip left the edge rule takes the session at the commit, whatever is saved here.
        row->saveWithTransaction(t);
    });
    return committed && stored;
}

bool TWDatabaseManager::deleteSession(const TWClipSession &session)
{
    return TWClipSession::transaction([&](VeskDatabaseReadWriteTransaction &t) {
        TWClip::List clips;
        enumerateClipEdges(session, t, [&](const VeskDatabaseRelationshipEdgePtr &edge, bool &) {
            if (TWClip::Ptr clip = clipAtEdge(edge, t))
                clips.append(std::move(clip));
        });
        for (const TWClip::Ptr &clip : clips) {
            clip->deleteWithTransaction(t);
            // Inside the model transaction the file goes only once the row is gone at its end, so a
            // transaction that does not commit keeps every file. The commit's answer alone would not
            // do: a removal refused inside a transaction that commits (the file locked by another
            // program) leaves its row.
            clip->cleanUp();
        }
        TWClipSession(session).deleteWithTransaction(t);
    });
}

std::optional<bool> TWDatabaseManager::deleteSentClips(const TWClipSession &session,
                                                       const QSet<QString> &sentClipKeys)
{
    bool gone = true;
    const bool committed = TWClipSession::transaction(
        [&](VeskDatabaseReadWriteTransaction &t) { gone = deleteSentClips(session.key(), sentClipKeys, t); });
    if (!committed)
        return std::nullopt;
    return gone;
}

bool TWDatabaseManager::deleteSentClips(const QString &sessionKey, const QSet<QString> &sentClipKeys,
                                        VeskDatabaseReadWriteTransaction &t)
{
    TWClip::List sent;
    enumerateClipEdges(sessionKey, t, [&](const VeskDatabaseRelationshipEdgePtr &edge, bool &) {
        TWClip::Ptr clip = clipAtEdge(edge, t);
        if (clip && sentClipKeys.contains(clip->key()))
            sent.append(std::move(clip));
    });
    for (const TWClip::Ptr &clip : sent) {
        clip->deleteWithTransaction(t);
        clip->cleanUp();
    }
    const TWClipSession::Ptr row = TWClipSession::find(sessionKey, t);
    if (!row)
        return true;
    const quint64 left = countItemsWithSession(*row, t);
    if (left == 0) {
        row->deleteWithTransaction(t);
        return true;
    }
    // What the note did not take is the user's to edit and send; the sent note's state and any
    // earlier failure are no longer its own.
    row->setState(TWClipSessionStatePreview);
    row->setErrorKind(QString());
    row->setErrorTitle(QString());
    row->setErrorMessage(QString());
    row->setSentClipKeys({});
    row->setSendMark(QString());
    row->setSendMarkCreatedAt(QDateTime());
    row->setSendMarkClipKeys({});
    row->setClipCount(qint64(left));
    row->saveWithTransaction(t);
    return false;
}

bool TWDatabaseManager::changeSessionRow(const QString &sessionKey,
                                         const std::function<void(TWClipSession &row)> &change)
{
    bool written = false;
    const auto write = [&](VeskDatabaseReadWriteTransaction &t) {
        // A session whose row went meanwhile (its note was sent) is not brought back without its clips.
        const TWClipSession::Ptr row = TWClipSession::find(sessionKey, t);
        if (!row)
            return;
        change(*row);
        written = row->saveWithTransaction(t);
    };
    // Inside a model transaction (note delivery checks the row is still there first) it joins it.
    if (VeskDatabaseReadWriteTransaction *joined = VeskModelManager::transactionForCurrentThread()) {
        write(*joined);
        return written;
    }
    return TWClipSession::transaction(write) && written;
}

bool TWDatabaseManager::recordSentClips(const TWClipSession &session, const QSet<QString> &sentClipKeys)
{
    return changeSessionRow(session.key(), [&](TWClipSession &row) {
        QStringList keys(sentClipKeys.cbegin(), sentClipKeys.cend());
        keys.sort();
        row.setSentClipKeys(keys);
        // A resend sends a session the store keeps "failed"; left so, the next start would resend it
        // instead of finishing its removal.
        row.setState(TWClipSessionStateSending);
    });
}

bool TWDatabaseManager::recordSendMark(const TWClipSession &session, const QString &mark,
                                       const QDateTime &createdAt, const QSet<QString> &clipKeys)
{
    return changeSessionRow(session.key(), [&](TWClipSession &row) {
        QStringList keys(clipKeys.cbegin(), clipKeys.cend());
        keys.sort();
        row.setSendMark(mark);
        row.setSendMarkCreatedAt(mark.isEmpty() ? QDateTime() : createdAt);
        row.setSendMarkClipKeys(mark.isEmpty() ? QStringList() : keys);
        // A resend sends a session the store keeps "failed": left so, a program ended now would have
        // it sent again by the next start without a word.
        if (!mark.isEmpty())
            row.setState(TWClipSessionStateSending);
    });
}

bool TWDatabaseManager::updateSession(TWClipSession &session, const QString &state)
{
    session.setState(state);
    // Only delivery's fields: the sender's copy was taken when the send began, and what the editor
    // saved since (title, tags, highlights, notebook) or a clip that joined must stay.
    return changeSessionRow(session.key(), [&](TWClipSession &row) {
        row.setState(session.state());
        row.setErrorKind(session.errorKind());
        row.setErrorTitle(session.errorTitle());
        row.setErrorMessage(session.errorMessage());
    });
}

bool TWDatabaseManager::deleteClip(const TWClip &clip)
{
    return TWClip(clip).deleteObject();
}

// ---- notebooks and tags

namespace {

// A share field changes the row only when both sides hold a value and they differ.
bool shareFieldChanged(const QString &stored, const QString &given)
{
    return !stored.isNull() && !given.isNull() && stored != given;
}

} // namespace

TWNotebook::Ptr TWDatabaseManager::findOrCreateNotebook(const QString &guid, const QString &name,
                                                        bool isDefaultNotebook, bool isSharedNotebook,
                                                        const QString &shareOwner, const QString &shareKey,
                                                        const QString &shareNoteStoreUrl)
{
    TWNotebook::Ptr notebook;
    const bool committed = TWNotebook::transaction([&](VeskDatabaseReadWriteTransaction &t) {
        notebook = TWNotebook::findFirstWithIndex(VeskDatabaseInitializer::guidIndexName(),
                                                  equalTo("guid", guid), t);
        if (!notebook) {
            notebook = std::make_shared<TWNotebook>();
            notebook->setEvernoteGuid(guid);
        }
        // A stored null name never equals, so a new notebook is always written.
        const bool changed = notebook->name().isNull() || notebook->name() != name ||
                             notebook->isDefaultNotebook() != isDefaultNotebook ||
                             notebook->isSharedNotebook() != isSharedNotebook ||
                             shareFieldChanged(notebook->shareOwner(), shareOwner) ||
                             shareFieldChanged(notebook->shareKey(), shareKey) ||
                             shareFieldChanged(notebook->shareNoteStoreUrl(), shareNoteStoreUrl);
        if (!changed)
            return;
        notebook->setName(name);
        notebook->setDefaultNotebook(isDefaultNotebook);
        notebook->setSharedNotebook(isSharedNotebook);
        notebook->setShareOwner(shareOwner);
        notebook->setShareKey(shareKey);
        notebook->setShareNoteStoreUrl(shareNoteStoreUrl);
        notebook->saveWithTransaction(t);
    });
    if (!committed) {
        // The caller must not take it for stored: a refresh would keep or choose a notebook that is not.
        TW_LOG_ERROR(QStringLiteral("notebook not stored (guid %1)").arg(guid));
        return nullptr;
    }
    return notebook;
}

TWTag::Ptr TWDatabaseManager::findOrCreateTag(const QString &guid, const QString &name)
{
    TWTag::Ptr tag;
    const bool committed = TWTag::transaction([&](VeskDatabaseReadWriteTransaction &t) {
        tag = TWTag::findFirstWithIndex(VeskDatabaseInitializer::guidIndexName(), equalTo("guid", guid), t);
        if (!tag)
            tag = std::make_shared<TWTag>(QString(), guid);
        if (!tag->name().isNull() && tag->name() == name)
            return;
        tag->setName(name);
        tag->saveWithTransaction(t);
    });
    if (!committed) {
        TW_LOG_ERROR(QStringLiteral("tag not stored (guid %1)").arg(guid));
        return nullptr;
    }
    return tag;
}

QStringList TWDatabaseManager::removeAllExcluding(const QString &collection, const QStringList &keep)
{
    const QSet<QString> kept(keep.cbegin(), keep.cend());
    QStringList removed;
    const bool committed = m_connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
        for (const QString &key : t.allKeysInCollection(collection)) {
            if (!kept.contains(key))
                removed.append(key);
        }
        if (!removed.isEmpty())
            t.removeObjectsForKeys(removed, collection);
    });
    // A commit that failed removed nothing (the store has logged why).
    return committed ? removed : QStringList();
}

QStringList TWDatabaseManager::removeAllNotebooksExcludingNotebooks(const TWNotebook::List &keep)
{
    return removeAllExcluding(TWNotebook::staticCollectionName(), keysOf(keep));
}

QStringList TWDatabaseManager::removeAllTagsExcludingTags(const TWTag::List &keep)
{
    return removeAllExcluding(TWTag::staticCollectionName(), keysOf(keep));
}

TWNotebook::Ptr TWDatabaseManager::notebookWithUUID(const QString &key) const
{
    return TWNotebook::find(key);
}

TWNotebook::Ptr TWDatabaseManager::notebookWithName(const QString &name) const
{
    if (name.isNull())
        return nullptr;
    const TWNotebook::List named =
        TWNotebook::where([&](const TWNotebook &notebook) { return notebook.name() == name; });
    return named.isEmpty() ? nullptr : named.first();
}

TWNotebook::Ptr TWDatabaseManager::defaultNotebook() const
{
    return TWNotebook::findFirstWithIndex(VeskDatabaseInitializer::defaultNotebookIndexName(),
                                          equalTo("defaultNotebook", qint64(1)));
}
