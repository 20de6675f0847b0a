// Edges to files: a file goes only once the transaction that lost its source has committed.
#include "RelationshipTestSupport.h"

#include "VeskDatabase/Utilities/VeskScopeExit.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "platform/KeyedArchive.h"

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>

namespace reltest {
namespace {

const QString kFile = QStringLiteral("file");

// An extension that fails a commit after every extension has flushed, when told to.
class FailingExtension : public VeskDatabaseExtension
{
    VESK_EXTENSION_CLASS(FailingExtension)
public:
    std::atomic<bool> fail{false};

    bool supportsDatabase(const std::shared_ptr<VeskDatabase> &,
                          const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &) override
    {
        return true;
    }
    std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &) override;
};

class FailingTransaction : public VeskDatabaseExtensionTransaction
{
public:
    explicit FailingTransaction(std::shared_ptr<FailingExtension> extension)
        : m_extension(std::move(extension))
    {
    }
    bool createIfNeeded() override { return true; }
    bool prepareIfNeeded() override { return true; }
    void prepareChangeset() override
    {
        if (m_extension->fail)
            throw std::runtime_error("change set failed");
    }

private:
    std::shared_ptr<FailingExtension> m_extension;
};

class FailingConnection : public VeskDatabaseExtensionConnection
{
public:
    explicit FailingConnection(std::shared_ptr<FailingExtension> extension)
        : m_extension(std::move(extension))
    {
    }
    std::shared_ptr<VeskDatabaseExtension> extension() const override { return m_extension; }
    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadTransaction(VeskDatabaseReadTransaction &) override
    {
        return std::make_shared<FailingTransaction>(m_extension);
    }
    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadWriteTransaction(VeskDatabaseReadWriteTransaction &) override
    {
        return std::make_shared<FailingTransaction>(m_extension);
    }

private:
    std::shared_ptr<FailingExtension> m_extension;
};

std::shared_ptr<VeskDatabaseExtensionConnection>
FailingExtension::newConnection(const std::shared_ptr<VeskDatabaseConnection> &)
{
    return std::make_shared<FailingConnection>(
        std::static_pointer_cast<FailingExtension>(shared_from_this()));
}
VESK_REGISTER_EXTENSION_CLASS(FailingExtension)

class FileEdgesTest : public RelationshipTest
{
protected:
    QString file(const QString &name)
    {
        const QString path = m_dir.path(name);
        touchFile(path);
        return path;
    }
    void storeNode(const QString &key, const QVariantList &edges)
    {
        write([&](Write &t) { t.setObject(Node::with(edges), key, kNodes); });
    }
    void remove(const QString &key)
    {
        write([&](Write &t) { t.removeObjectForKey(key, kNodes); });
    }
    bool fileExists(const QString &path)
    {
        waitForFileQueue();
        return QFileInfo::exists(path);
    }
};

TEST_F(FileEdgesTest, TheFileGoesAfterTheCommitThatRemovedItsSource)
{
    const QString path = file(QStringLiteral("data.bin"));
    storeNode(QStringLiteral("a"), {Node::toFile(kFile, path, DeleteDestinationIfSourceDeleted)});
    EXPECT_EQ(edgeRows(), QStringList({QStringLiteral("file|nodes/a|file:%1|8").arg(path)}));

    write([&](Write &t) {
        t.removeObjectForKey(QStringLiteral("a"), kNodes);
        // Gone for the transaction's queries; the file stays until the COMMIT has succeeded.
        EXPECT_EQ(rel(t)->edgeCountWithNameDestinationFilePath(kFile, path), 0u);
        waitForFileQueue();
        EXPECT_TRUE(QFileInfo::exists(path));
    });
    EXPECT_FALSE(fileExists(path));
    EXPECT_EQ(edgeRows(), QStringList());
}

TEST_F(FileEdgesTest, ARollbackKeepsTheFile)
{
    const QString path = file(QStringLiteral("data.bin"));
    storeNode(QStringLiteral("a"), {Node::toFile(kFile, path, DeleteDestinationIfSourceDeleted)});
    write([](Write &t) {
        t.removeObjectForKey(QStringLiteral("a"), kNodes);
        t.rollback();
    });
    EXPECT_TRUE(fileExists(path));
    EXPECT_TRUE(exists(QStringLiteral("a"), kNodes));

    // A block that throws is rolled back too.
    EXPECT_THROW(write([](Write &t) {
                     t.removeObjectForKey(QStringLiteral("a"), kNodes);
                     throw std::runtime_error("caller's failure");
                 }),
                 std::runtime_error);
    EXPECT_TRUE(fileExists(path));

    // Nothing of the rolled-back transactions waits for a later commit.
    storeNode(QStringLiteral("b"), {});
    EXPECT_TRUE(fileExists(path));
    remove(QStringLiteral("a"));
    EXPECT_FALSE(fileExists(path));
}

TEST_F(FileEdgesTest, AFailedCommitKeepsTheFile)
{
    const QString path = file(QStringLiteral("data.bin"));
    storeNode(QStringLiteral("a"), {Node::toFile(kFile, path, DeleteDestinationIfSourceDeleted)});
    // A deferred foreign key that the poison row breaks makes the COMMIT itself fail. The pragma
    // works outside transactions only; none of the connection runs now.
    ASSERT_EQ(sqlite3_exec(m_connection->db(), "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    write([](Write &t) {
        sqlite3 *db = t.connection()->db();
        ASSERT_EQ(
            sqlite3_exec(
                db,
                "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                "CREATE TABLE child (pid INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);",
                nullptr, nullptr, nullptr),
            SQLITE_OK);
    });
    write([](Write &t) {
        t.removeObjectForKey(QStringLiteral("a"), kNodes);
        ASSERT_EQ(
            sqlite3_exec(t.connection()->db(), "INSERT INTO child VALUES (42);", nullptr, nullptr, nullptr),
            SQLITE_OK);
    });
    EXPECT_GE(logged(QStringLiteral("Couldn't commit transaction")), 1);
    EXPECT_TRUE(fileExists(path));
    EXPECT_TRUE(exists(QStringLiteral("a"), kNodes));
    EXPECT_EQ(edgeRows(), QStringList({QStringLiteral("file|nodes/a|file:%1|8").arg(path)}));

    remove(QStringLiteral("a"));
    EXPECT_FALSE(fileExists(path));
}

// The flush has removed the rows its rules take and collected the file when a later step fails:
// the rollback keeps rows, edges and file, and hands nothing on to the next commit.
TEST_F(FileEdgesTest, ARollbackAfterTheFlushKeepsEverything)
{
    const auto failing = std::make_shared<FailingExtension>();
    ASSERT_TRUE(m_database->registerExtension(failing, QStringLiteral("failing")));
    const QString path = file(QStringLiteral("data.bin"));
    storeNode(QStringLiteral("b"), {});
    storeNode(QStringLiteral("a"),
              {Node::toFile(kFile, path, DeleteDestinationIfSourceDeleted),
               Node::to(kFile, QStringLiteral("b"), kNodes, DeleteDestinationIfSourceDeleted)});
    const QStringList rows = edgeRows();
    ASSERT_EQ(rows.size(), 2);

    failing->fail = true;
    EXPECT_THROW(write([](Write &t) {
                     t.setObject(Node::with(), QStringLiteral("c"), kNodes);
                     t.removeObjectForKey(QStringLiteral("a"), kNodes);
                 }),
                 std::runtime_error);
    failing->fail = false;
    EXPECT_TRUE(fileExists(path));
    EXPECT_EQ(keys(kNodes), QStringList({"a", "b"}));
    EXPECT_EQ(edgeRows(), rows);

    storeNode(QStringLiteral("c"), {});
    EXPECT_TRUE(fileExists(path));
    remove(QStringLiteral("a"));
    EXPECT_FALSE(fileExists(path));
    EXPECT_EQ(keys(kNodes), QStringList({"c"}));
}

TEST_F(FileEdgesTest, AFileSharedBySourcesGoesWithTheLastOne)
{
    const QString path = file(QStringLiteral("shared.bin"));
    const QVariantList edges = {Node::toFile(kFile, path, DeleteDestinationIfAllSourcesDeleted)};
    storeNode(QStringLiteral("a"), edges);
    storeNode(QStringLiteral("b"), edges);
    remove(QStringLiteral("a"));
    EXPECT_TRUE(fileExists(path));
    // b stops naming the file: that counts as its source going too.
    storeNode(QStringLiteral("b"), {});
    EXPECT_FALSE(fileExists(path));
}

// Removing every row removes the files whose edges say they go with their source, and no other.
TEST_F(FileEdgesTest, RemovingEverythingRemovesOnlyTheFilesTheRulesName)
{
    const QString single = file(QStringLiteral("single.bin"));
    const QString shared = file(QStringLiteral("shared.bin"));
    const QString named = file(QStringLiteral("named.bin"));
    const QString told = file(QStringLiteral("told.bin"));
    storeNode(QStringLiteral("a"), {Node::toFile(kFile, single, DeleteDestinationIfSourceDeleted),
                                    Node::toFile(kFile, shared, DeleteDestinationIfAllSourcesDeleted),
                                    Node::toFile(kFile, named, 0)});
    write([&](Write &t) {
        rel(t)->addEdge(Edge::edgeWithName(kFile, QStringLiteral("a"), kNodes, told, NotifyIfSourceDeleted));
    });
    write([](Write &t) { t.removeAllObjectsInAllCollections(); });
    EXPECT_FALSE(fileExists(single));
    EXPECT_FALSE(fileExists(shared));
    EXPECT_TRUE(fileExists(named));
    EXPECT_TRUE(fileExists(told));
    EXPECT_EQ(edgeRows(), QStringList());
}

// "All sources deleted" is decided at the commit: a file that a row stored after the removal of
// everything names again, under the same name, stays; a file whose rule is the single one goes.
TEST_F(FileEdgesTest, AFileNamedAgainAfterRemovingEverythingStays)
{
    const QString shared = file(QStringLiteral("shared.bin"));
    const QString both = file(QStringLiteral("both.bin"));
    const QString single = file(QStringLiteral("single.bin"));
    const QString other = file(QStringLiteral("other.bin"));
    const int all = DeleteDestinationIfAllSourcesDeleted;
    storeNode(QStringLiteral("a"), {Node::toFile(kFile, shared, all),
                                    Node::toFile(kFile, both, all | DeleteDestinationIfSourceDeleted),
                                    Node::toFile(kFile, single, DeleteDestinationIfSourceDeleted),
                                    Node::toFile(kFile, other, all)});
    write([&](Write &t) {
        t.removeAllObjectsInAllCollections();
        t.setObject(Node::with({Node::toFile(kFile, shared, all), Node::toFile(kFile, both, all),
                                Node::toFile(kFile, single, all),
                                Node::toFile(QStringLiteral("another name"), other, all)}),
                    QStringLiteral("b"), kNodes);
    });
    EXPECT_TRUE(fileExists(shared));
    EXPECT_TRUE(fileExists(both));
    EXPECT_FALSE(fileExists(single));
    EXPECT_FALSE(fileExists(other));
    EXPECT_EQ(edgeRows().size(), 4);
}

// A directory named by an edge is never removed with what it holds, and a link goes, not what it
// points at.
TEST_F(FileEdgesTest, DirectoriesAndLinks)
{
    const QString folder = m_dir.path(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    touchFile(folder + QStringLiteral("/inside.bin"));
    const QString target = file(QStringLiteral("target.bin"));
    const QString link = m_dir.path(QStringLiteral("link.bin"));
    ASSERT_TRUE(QFile::link(target, link));

    storeNode(QStringLiteral("a"), {Node::toFile(kFile, folder, DeleteDestinationIfSourceDeleted),
                                    Node::toFile(kFile, link, DeleteDestinationIfSourceDeleted),
                                    Node::toFile(kFile, m_dir.path(QStringLiteral("never.bin")),
                                                 DeleteDestinationIfSourceDeleted)});
    remove(QStringLiteral("a"));
    waitForFileQueue();
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/inside.bin")));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(logged(QStringLiteral("Error removing file at path(filePath)")), 1)
        << "the folder, and only it";
}

// A stored path is handed to the file system whole: one with a NUL byte in it names no file, and
// must not take the file its text before the NUL names.
TEST_F(FileEdgesTest, APathWithANulByteRemovesNothing)
{
    const QString victim = file(QStringLiteral("victim.bin"));
    const QString path = victim + QChar(0) + QStringLiteral(".part");
    storeNode(QStringLiteral("a"), {Node::toFile(kFile, path, DeleteDestinationIfSourceDeleted)});
    ASSERT_EQ(edgeRows().size(), 1);
    remove(QStringLiteral("a"));
    EXPECT_TRUE(fileExists(victim));
    EXPECT_EQ(logged(QStringLiteral("Error removing file at path(filePath)")), 1);
    EXPECT_EQ(edgeRows(), QStringList());
}

// A relative path would be taken from wherever the process runs: file edges take absolute paths
// only, and a relative one stored by an older version, or carried by an archived edge, removes
// nothing.
TEST_F(FileEdgesTest, OnlyAbsolutePathsNameFiles)
{
    const QString victim = QStringLiteral("victim.bin");
    EXPECT_FALSE(Edge::edgeWithName(kFile, victim, DeleteDestinationIfSourceDeleted));
    EXPECT_FALSE(Edge::edgeWithName(kFile, QStringLiteral("a"), kNodes, victim, DeleteDestinationIfSourceDeleted));
    EXPECT_FALSE(Edge::edgeWithName(kFile, QString(""), DeleteDestinationIfSourceDeleted));

    const QString working = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    const VeskScopeExit restore([&] { QDir::setCurrent(working); });
    touchFile(m_dir.path(victim));

    // An edge by hand read from an archive.
    storeNode(QStringLiteral("a"), {});
    QCborMap archived = platform::archiveToCbor(
        *Edge::edgeWithName(kFile, QStringLiteral("a"), kNodes, m_dir.path(victim), DeleteDestinationIfSourceDeleted));
    archived.insert(QStringLiteral("destinationFilePath"), victim);
    const auto relative = std::dynamic_pointer_cast<Edge>(platform::unarchiveFromCbor(archived));
    ASSERT_TRUE(relative);
    ASSERT_EQ(relative->destinationFilePath(), victim);
    write([&](Write &t) { rel(t)->addEdge(relative); });
    EXPECT_EQ(logged(QStringLiteral("Cannot add edge to a file path that is not absolute")), 1);
    EXPECT_EQ(edgeRows(), QStringList());

    // A row of an older version.
    write([&](Write &t) {
        qint64 source = 0;
        ASSERT_TRUE(t.getRowid(&source, QStringLiteral("a"), kNodes));
        ASSERT_EQ(sqlite3_exec(t.connection()->db(),
                               QStringLiteral("INSERT INTO relationship_relationship (name, src, dst, rules, manual) "
                                              "VALUES ('file', %1, 'victim.bin', 8, 1);")
                                   .arg(source)
                                   .toUtf8()
                                   .constData(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    });
    remove(QStringLiteral("a"));
    EXPECT_TRUE(fileExists(m_dir.path(victim)));
    EXPECT_EQ(logged(QStringLiteral("Error removing file at path(filePath)")), 1);
    EXPECT_EQ(edgeRows(), QStringList());
}

} // namespace
} // namespace reltest
