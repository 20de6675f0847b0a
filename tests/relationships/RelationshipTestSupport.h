// Shared pieces of the relationship tests: small stored classes that declare edges as the
// application's clips and sessions do, a node whose edges a test chooses, and a fixture with a real
// store file, one connection, the relationship extension registered as "relationship" and the
// captured log.
#pragma once

#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationship.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipNode.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipTransaction.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "common/TestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/Object.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QVariantList>

#include <memory>
#include <ostream>

// Readable QStrings (and lists of them) in test failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace reltest {

using Edge = VeskDatabaseRelationshipEdge;
using EdgePtr = VeskDatabaseRelationshipEdgePtr;
using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;

inline const QString kRelationship = QStringLiteral("relationship");
inline const QString kClips = QStringLiteral("clips");
inline const QString kSessions = QStringLiteral("sessions");
inline const QString kNotebooks = QStringLiteral("notebooks");
inline const QString kCollection = QStringLiteral("collection");
inline const QString kSessionNotebook = QStringLiteral("session-notebook");
// The node collection and edge name of the graph-shaped tests.
inline const QString kNodes = QStringLiteral("nodes");
inline const QString kE = QStringLiteral("e");

// Goes with its session; its session goes with its last clip.
class Clip : public platform::Archivable<Clip>, public VeskDatabaseRelationshipNode
{
    Q_GADGET
    Q_PROPERTY(QString sessionKey MEMBER sessionKey)
    Q_PROPERTY(QString digest MEMBER digest)
public:
    QString sessionKey;
    QString digest;

    static std::shared_ptr<Clip> in(const QString &sessionKey, const QString &digest = QString());
    VeskDatabaseRelationshipEdges veskDatabaseRelationshipEdges() const override;
};

// Told when its notebook goes: forgets the notebook and notes the reason.
class Session : public platform::Archivable<Session>, public VeskDatabaseRelationshipNode
{
    Q_GADGET
    Q_PROPERTY(QString notebookKey MEMBER notebookKey)
    Q_PROPERTY(int notebookLostReason MEMBER notebookLostReason)
public:
    QString notebookKey;
    int notebookLostReason = 0;

    static std::shared_ptr<Session> with(const QString &notebookKey = QString());
    VeskDatabaseRelationshipEdges veskDatabaseRelationshipEdges() const override;
    platform::ObjectPtr
    veskDatabaseRelationshipEdgeDeleted(const EdgePtr &edge,
                                        VeskDatabaseRelationshipNodeChangeReason reason) const override;
};

class Notebook : public platform::Archivable<Notebook>
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
public:
    QString name;
};

// A node whose edges the test chooses. Told that a destination went, it drops its edges to it;
// every time it is told it notes "<reason> <edge name> <other end>".
class Node : public platform::Archivable<Node>, public VeskDatabaseRelationshipNode
{
    Q_GADGET
    // Each a map of "name", "rules" and either "key" and "collection" or "path".
    Q_PROPERTY(QVariantList edges MEMBER edges)
    Q_PROPERTY(QStringList told MEMBER told)
public:
    QVariantList edges;
    QStringList told;

    static QVariantMap to(const QString &name, const QString &key, const QString &collection, int rules);
    static QVariantMap toFile(const QString &name, const QString &path, int rules);
    static std::shared_ptr<Node> with(const QVariantList &edges = {});

    VeskDatabaseRelationshipEdges veskDatabaseRelationshipEdges() const override;
    platform::ObjectPtr
    veskDatabaseRelationshipEdgeDeleted(const EdgePtr &edge,
                                        VeskDatabaseRelationshipNodeChangeReason reason) const override;
};

class RelationshipTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the store with a new connection and registers `relationship` (a default one when
    // null) as "relationship"; answers whether the registration succeeded.
    bool open(std::shared_ptr<VeskDatabaseRelationship> relationship = nullptr);
    // Drops the connection and the database and waits until the file is closed.
    void close();

    void write(const VeskDatabaseConnection::ReadWriteBlock &block)
    {
        m_connection->readWriteWithBlock(block);
    }
    void read(const VeskDatabaseConnection::ReadBlock &block) { m_connection->readWithBlock(block); }

    static std::shared_ptr<VeskDatabaseRelationshipTransaction> rel(Read &transaction);

    bool exists(const QString &key, const QString &collection);
    // The stored keys of a collection, sorted.
    QStringList keys(const QString &collection);
    // Every edge row as "name|source|destination|rules", ends as "collection/key" or "file:path",
    // with "|manual" for a manual edge; sorted.
    QStringList edgeRows();
    // Waits until the files handed to the extension's file queue so far are dealt with.
    void waitForFileQueue();
    // Captured log lines that contain `text`.
    int logged(const QString &text);

    testsupport::TempDir m_dir;
    const QString m_path = m_dir.path(QStringLiteral("store.sqlite"));
    std::shared_ptr<VeskDatabase> m_database;
    std::shared_ptr<VeskDatabaseConnection> m_connection;
    std::shared_ptr<VeskDatabaseRelationship> m_relationship;
    std::shared_ptr<platform::CaptureSink> m_log;
};

// The rows `sql` answers on the transaction's own handle, columns joined by "|" (NULL as "NULL").
QStringList sqlRows(Read &transaction, const QString &sql);

// A file with some bytes at `path`.
void touchFile(const QString &path);

} // namespace reltest
