/*
 * Defines the model classes and the fixture that the relationship tests share. Clip, Session and
 * Node each report their edges to the relationship extension. Session and Node answer a deleted
 * edge by returning a changed copy of themselves. The fixture opens a database at m_path and
 * registers the extension under kRelationship; close waits for the file queue, drops the
 * connection and database, then waits until the manager has let go of the path. edgeRows reads the
 * relationship table directly through sqlRows, printing each end as collection/key, a bare rowid
 * or a file path.
 */
#include "RelationshipTestSupport.h"

#include "VeskDatabase/VeskDatabaseManager.h"
#include "platform/ClassRegistry.h"
#include "platform/Logging.h"

#include <QFile>

#include <sqlite3.h>

TW_REGISTER_CLASS(reltest::Clip)
TW_REGISTER_CLASS(reltest::Session)
TW_REGISTER_CLASS(reltest::Notebook)
TW_REGISTER_CLASS(reltest::Node)

namespace reltest {

// ---- model classes

std::shared_ptr<Clip> Clip::in(const QString &sessionKey, const QString &digest)
{
    auto clip = std::make_shared<Clip>();
    clip->sessionKey = sessionKey;
    clip->digest = digest;
    return clip;
}

VeskDatabaseRelationshipEdges Clip::veskDatabaseRelationshipEdges() const
{
    // A clip without a session key has no edge. Otherwise it has one edge to the session in
    // kSessions, carrying DeleteSourceIfDestinationDeleted and
    // DeleteDestinationIfAllSourcesDeleted.
    if (sessionKey.isNull())
        return {};
    return {Edge::edgeWithName(kCollection, sessionKey, kSessions,
                               DeleteSourceIfDestinationDeleted | DeleteDestinationIfAllSourcesDeleted)};
}

std::shared_ptr<Session> Session::with(const QString &notebookKey)
{
    auto session = std::make_shared<Session>();
    session->notebookKey = notebookKey;
    return session;
}

VeskDatabaseRelationshipEdges Session::veskDatabaseRelationshipEdges() const
{
    // A null notebook key gives no edge; the one edge otherwise carries only
    // NotifyIfDestinationDeleted.
    if (notebookKey.isNull())
        return {};
    return {Edge::edgeWithName(kSessionNotebook, notebookKey, kNotebooks, NotifyIfDestinationDeleted)};
}

platform::ObjectPtr Session::veskDatabaseRelationshipEdgeDeleted(const EdgePtr &edge,
                                                                 VeskDatabaseRelationshipNodeChangeReason reason) const
{
    // Edges with other names leave the session unchanged (nullptr). For this edge, a copy is
    // returned with the notebook key cleared and the reason kept.
    if (edge->name() != kSessionNotebook)
        return nullptr;
    auto changed = std::make_shared<Session>(*this);
    changed->notebookKey = QString();
    changed->notebookLostReason = reason;
    return changed;
}

// Builds one entry of Node::edges as read back by veskDatabaseRelationshipEdges; toFile puts a
// path where this puts a key and collection.
QVariantMap Node::to(const QString &name, const QString &key, const QString &collection, int rules)
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("key"), key},
            {QStringLiteral("collection"), collection},
            {QStringLiteral("rules"), rules}};
}

QVariantMap Node::toFile(const QString &name, const QString &path, int rules)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("path"), path}, {QStringLiteral("rules"), rules}};
}

std::shared_ptr<Node> Node::with(const QVariantList &edges)
{
    auto node = std::make_shared<Node>();
    node->edges = edges;
    return node;
}

VeskDatabaseRelationshipEdges Node::veskDatabaseRelationshipEdges() const
{
    VeskDatabaseRelationshipEdges out;
    for (const QVariant &entry : edges) {
        const QVariantMap map = entry.toMap();
        const QString name = map.value(QStringLiteral("name")).toString();
        // A missing "rules" reads as 0, and the value is cut to 16 bits.
        const auto rules = quint16(map.value(QStringLiteral("rules")).toInt());
        // An entry with "path" becomes a file edge, even if it also holds a key and collection.
        if (map.contains(QStringLiteral("path")))
            out.push_back(Edge::edgeWithName(name, map.value(QStringLiteral("path")).toString(), rules));
        else
            out.push_back(Edge::edgeWithName(name, map.value(QStringLiteral("key")).toString(),
                                             map.value(QStringLiteral("collection")).toString(), rules));
    }
    return out;
}

platform::ObjectPtr Node::veskDatabaseRelationshipEdgeDeleted(const EdgePtr &edge,
                                                              VeskDatabaseRelationshipNodeChangeReason reason) const
{
    auto changed = std::make_shared<Node>(*this);
    // Destination deletion logs "2 name collection/key" of the destination, so an edge "e" to
    // notes/a logs "2 e notes/a". It also drops the matching entry, so the copy no longer reports
    // that edge. Other reasons log "1 ..." with the source and keep every entry.
    if (reason == DestinationNodeDeleted) {
        changed->told << QStringLiteral("2 %1 %2/%3").arg(edge->name(), edge->destinationCollection(),
                                                          edge->destinationKey());
        changed->edges.removeIf([&](const QVariant &entry) {
            const QVariantMap map = entry.toMap();
            return map.value(QStringLiteral("name")).toString() == edge->name() &&
                   map.value(QStringLiteral("key")).toString() == edge->destinationKey() &&
                   map.value(QStringLiteral("collection")).toString() == edge->destinationCollection();
        });
    } else {
        changed->told << QStringLiteral("1 %1 %2/%3").arg(edge->name(), edge->sourceCollection(), edge->sourceKey());
    }
    return changed;
}

// ---- fixture

void RelationshipTest::SetUp()
{
    m_log = platform::Logging::setUpForTesting();
    ASSERT_TRUE(open());
}

void RelationshipTest::TearDown()
{
    close();
}

bool RelationshipTest::open(std::shared_ptr<VeskDatabaseRelationship> relationship)
{
    m_database = VeskDatabase::create(m_path);
    if (!m_database) {
        ADD_FAILURE() << "no database";
        return false;
    }
    // Lets the database close as soon as the test lets go of it.
    m_database->setRegistrationConnectionLifetime(0);
    m_connection = m_database->newConnection();
    // Without an argument each open gets a fresh relationship extension.
    m_relationship = relationship ? std::move(relationship) : std::make_shared<VeskDatabaseRelationship>();
    return m_database->registerExtension(m_relationship, kRelationship);
}

void RelationshipTest::close()
{
    if (!m_database)
        return;
    // Queued file work runs before the database and connection are dropped.
    waitForFileQueue();
    m_connection.reset();
    m_database.reset();
    // The next open of the same path starts only after the manager has released it.
    EXPECT_TRUE(testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(m_path); }));
}

std::shared_ptr<VeskDatabaseRelationshipTransaction> RelationshipTest::rel(Read &transaction)
{
    // Null if the extension under kRelationship is not a relationship transaction.
    return std::dynamic_pointer_cast<VeskDatabaseRelationshipTransaction>(transaction.ext(kRelationship));
}

bool RelationshipTest::exists(const QString &key, const QString &collection)
{
    bool found = false;
    read([&](Read &t) { found = t.hasObjectForKey(key, collection); });
    return found;
}

QStringList RelationshipTest::keys(const QString &collection)
{
    QStringList found;
    read([&](Read &t) { found = t.allKeysInCollection(collection); });
    // Sorted so the tests can compare without depending on storage order.
    found.sort();
    return found;
}

QStringList RelationshipTest::edgeRows()
{
    QStringList rows;
    read([&](Read &t) {
        // Each row is "name|source|destination|rules|manual". An end whose row is gone prints as
        // "rowid:N". A non-integer destination is a file path printed as "file:path". The manual
        // column is NULL unless the edge is manual.
        rows = sqlRows(
            t, QStringLiteral(
                   "SELECT r.name, ifnull(s.collection || '/' || s.key, 'rowid:' || r.src),"
                   " CASE WHEN typeof(r.dst) = 'integer' THEN ifnull(d.collection || '/' || d.key, 'rowid:' || r.dst)"
                   " ELSE 'file:' || r.dst END, r.rules, CASE WHEN r.manual THEN 'manual' END"
                   " FROM relationship_relationship r LEFT JOIN database2 s ON s.rowid = r.src"
                   " LEFT JOIN database2 d ON d.rowid = r.dst AND typeof(r.dst) = 'integer'"));
    });
    // Non-manual rows end in the "|NULL" that sqlRows wrote, so "e|a/b|c/d|4|NULL" becomes
    // "e|a/b|c/d|4".
    for (QString &row : rows) {
        if (row.endsWith(QStringLiteral("|NULL")))
            row.chop(5);
    }
    rows.sort();
    return rows;
}

void RelationshipTest::waitForFileQueue()
{
    // Syncing an empty block returns once the work queued before it has run.
    if (m_relationship)
        m_relationship->fileManagerQueue()->sync([] {});
}

int RelationshipTest::logged(const QString &text)
{
    // Flushed first so buffered lines are counted. Lines are counted, not occurrences within a
    // line.
    platform::Logging::flush();
    int count = 0;
    for (const QString &line : m_log->lines()) {
        if (line.contains(text))
            ++count;
    }
    return count;
}

QStringList sqlRows(Read &transaction, const QString &sql)
{
    QStringList out;
    sqlite3 *db = transaction.connection()->db();
    sqlite3_stmt *stmt = nullptr;
    // A statement that fails to prepare records a test failure and yields no rows.
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql.toStdString();
        return out;
    }
    // Stepping stops at SQLITE_DONE and also at any error, silently.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList columns;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
            // SQL NULL is written as the text "NULL", which edgeRows relies on.
            columns << (text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
        }
        out << columns.join(QLatin1Char('|'));
    }
    sqlite3_finalize(stmt);
    return out;
}

void touchFile(const QString &path)
{
    QFile file(path);
    // WriteOnly creates or empties the file; a failed open ends only this helper.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("bytes");
}

} // namespace reltest
