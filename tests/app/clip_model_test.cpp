// The clip model: its data file, written before the row that names it can commit and removed in
// the order removals were queued, and a write that fails, which stores nothing.
#include "ModelTestSupport.h"
#include "common/SmallFilesystem.h"

#include "Models/TWGripnelHelpers.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using modeltest::ModelTest;

class ClipModelTest : public ModelTest
{
protected:
    QByteArray fileBytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString dataPath(const TWClip &clip)
    {
        return QDir(m_dataFolder).filePath(clip.key() + QStringLiteral(".data"));
    }
};

TEST_F(ClipModelTest, ANewClipHasAKeyACreationDateAndNoEdgeWithoutASession)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    TWClip clip;
    EXPECT_EQ(clip.key().size(), 36);
    EXPECT_GE(clip.createdAt(), before);
    EXPECT_LE(clip.createdAt(), QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(clip.veskDatabaseRelationshipEdges().empty());
    clip.setSessionId(QStringLiteral("S"));
    const VeskDatabaseRelationshipEdges edges = clip.veskDatabaseRelationshipEdges();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0]->name(), QStringLiteral("collection"));
    EXPECT_EQ(edges[0]->destinationKey(), QStringLiteral("S"));
    EXPECT_EQ(edges[0]->destinationCollection(), QStringLiteral("TWClipSession"));
    EXPECT_EQ(edges[0]->nodeDeleteRules(), 36);
    clip.setKind(TWClipKindImage);
    EXPECT_EQ(TWGripnelHelpers::titleWithClip(clip), QStringLiteral("Image Clip"));
}

TEST_F(ClipModelTest, TheDataFileExistsBeforeTheRowThatNamesItCommits)
{
    const QByteArray bytes("\x89PNG image bytes", 16);
    TWClip clip;
    clip.setKind(TWClipKindImage);
    TWClip::transaction([&](VeskDatabaseReadWriteTransaction &) {
        ASSERT_TRUE(clip.setData(bytes));
        EXPECT_EQ(clip.dataFilename(), clip.key() + QStringLiteral(".data"));
        EXPECT_EQ(clip.dataURL(), QUrl::fromLocalFile(dataPath(clip)));
        EXPECT_EQ(fileBytes(dataPath(clip)), bytes);
        ASSERT_TRUE(clip.save());
        EXPECT_FALSE(storedElsewhere(clip.key(), TWClip::staticCollectionName()));
    });
    EXPECT_TRUE(storedElsewhere(clip.key(), TWClip::staticCollectionName()));
    // Nothing but the file is left in the folder (no temporary file).
    EXPECT_EQ(QDir(m_dataFolder).entryList(QDir::Files), QStringList{clip.key() + QStringLiteral(".data")});

    // A read clip holds no bytes until asked, then reads its file.
    const auto read = TWClip::find(clip.key());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->data(), bytes);

    // Nil bytes forget the file name and leave the file.
    read->setData(QByteArray());
    EXPECT_TRUE(read->dataFilename().isNull());
    EXPECT_TRUE(read->dataURL().isEmpty());
    EXPECT_TRUE(read->data().isNull());
    EXPECT_TRUE(QFile::exists(dataPath(clip)));
}

TEST_F(ClipModelTest, RemovalsHappenInQueueOrder)
{
    TWClip first;
    ASSERT_TRUE(first.setData("first"));
    first.cleanUp();
    TWClip again;
    again.setKey(first.key());
    ASSERT_TRUE(again.setData("again")); // waits for the removal queued before it
    TWClip::fileQueue()->sync([] {});
    EXPECT_EQ(fileBytes(dataPath(first)), QByteArray("again"));
    EXPECT_EQ(first.dataFilename(), again.dataFilename()); // cleanUp keeps the name

    TWClip::fileQueue()->suspend();
    again.cleanUp();
    EXPECT_TRUE(QFile::exists(dataPath(again)));
    TWClip::fileQueue()->resume();
    TWClip::fileQueue()->sync([] {});
    EXPECT_FALSE(QFile::exists(dataPath(again)));

    // Without a file name, and with a name a damaged row could hold, nothing is removed.
    TWClip none;
    none.cleanUp();
    const QString outside = m_dir.path(QStringLiteral("outside.data"));
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    TWClip damaged;
    damaged.setDataFilename(QStringLiteral("../outside.data"));
    EXPECT_TRUE(damaged.dataURL().isEmpty());
    damaged.cleanUp();
    TWClip::fileQueue()->sync([] {});
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_EQ(logged(QStringLiteral("is not a data file name")), 2);
}

// Inside a model transaction the removal waits for the transaction's end, and happens only when the
// row is gone then: a transaction that rolls back, or whose block throws, keeps the file its row names.
TEST_F(ClipModelTest, ARemovalInsideAModelTransactionWaitsForTheCommitThatRemovesTheRow)
{
    TWClip clip;
    ASSERT_TRUE(clip.setData("bytes"));
    ASSERT_TRUE(clip.save());
    const QString path = dataPath(clip);
    const auto settled = [&] {
        m_manager->connection()->readWithBlock([](VeskDatabaseReadTransaction &) {});
        TWClip::fileQueue()->sync([] {});
    };

    TWClip::transaction([&](VeskDatabaseReadWriteTransaction &t) {
        clip.deleteObject();
        clip.cleanUp();
        t.rollback();
    });
    settled();
    EXPECT_TRUE(TWClip::find(clip.key()));
    EXPECT_EQ(fileBytes(path), QByteArray("bytes"));

    EXPECT_THROW(TWClip::transaction([&](VeskDatabaseReadWriteTransaction &) {
                     clip.deleteObject();
                     clip.cleanUp();
                     throw std::runtime_error("the block fails");
                 }),
                 std::runtime_error);
    settled();
    EXPECT_TRUE(TWClip::find(clip.key()));
    EXPECT_EQ(fileBytes(path), QByteArray("bytes"));

    TWClip::transaction([&](VeskDatabaseReadWriteTransaction &) {
        clip.deleteObject();
        clip.cleanUp();
        TWClip::fileQueue()->sync([] {});
        // Readers of the last commit still find the row, so its file stays until the commit.
        EXPECT_TRUE(QFile::exists(path));
    });
    // Queued by the time the transaction returns.
    TWClip::fileQueue()->sync([] {});
    EXPECT_FALSE(TWClip::find(clip.key()));
    EXPECT_FALSE(QFile::exists(path));

    // The same through an asynchronous transaction.
    TWClip again;
    ASSERT_TRUE(again.setData("again"));
    ASSERT_TRUE(again.save());
    std::atomic<bool> done = false;
    TWClip::asyncTransaction(
        [&](VeskDatabaseReadWriteTransaction &t) {
            again.deleteObject();
            again.cleanUp();
            t.rollback();
        },
        [&] { done = true; });
    ASSERT_TRUE(testsupport::waitFor([&] { return done.load(); }));
    settled();
    EXPECT_TRUE(QFile::exists(dataPath(again)));
}

TEST_F(ClipModelTest, ADataFileThatCannotBeWrittenFailsTheSaveWithNothingStored)
{
    // A folder the program may not write into: read-only for an ordinary user; under a plain file
    // for root, whom permissions do not stop.
    QString folder = m_dir.path(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(chmod(folder.toLocal8Bit().constData(), 0555), 0);
    if (geteuid() == 0) {
        QFile plain(m_dir.path(QStringLiteral("plain")));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        folder = plain.fileName() + QStringLiteral("/Clip");
    }
    TWClip::setDataFileDirectoryForTesting(folder);

    TWClip clip;
    clip.setKind(TWClipKindImage);
    EXPECT_FALSE(clip.setData("image"));
    EXPECT_FALSE(clip.save());
    TWClip::transaction(
        [&](VeskDatabaseReadWriteTransaction &t) { EXPECT_FALSE(clip.saveWithTransaction(t)); });
    EXPECT_EQ(TWClip::count(), 0u);
    EXPECT_EQ(logged(QStringLiteral("failed write data file")), 1);
    EXPECT_EQ(logged(QStringLiteral("its data file could not be written")), 2);

    // Bytes that reach the disk make the clip storable again.
    TWClip::setDataFileDirectoryForTesting(m_dataFolder);
    EXPECT_TRUE(clip.setData("image"));
    EXPECT_TRUE(clip.save());
    EXPECT_EQ(TWClip::count(), 1u);
    chmod(m_dir.path(QStringLiteral("read-only")).toLocal8Bit().constData(), 0755);
}

// A data file rewritten on a full disk: the write of a few hundred bytes fails, the clip cannot be
// saved, and the file keeps its earlier bytes (never an empty file in their place).
TEST_F(ClipModelTest, ADataFileRewrittenOnAFullDiskKeepsItsBytesAndFailsTheSave)
{
    testsupport::SmallFilesystem disk(m_dir.path(QStringLiteral("small")), 1);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small filesystem here (needs root)";
    TWClip::setDataFileDirectoryForTesting(disk.path());
    TWClip clip;
    clip.setKind(TWClipKindImage);
    ASSERT_TRUE(clip.setData("earlier image"));
    ASSERT_TRUE(clip.save());
    const QString path = QDir(disk.path()).filePath(clip.key() + QStringLiteral(".data"));
    disk.fill();

    EXPECT_FALSE(clip.setData(QByteArray(300, 'i')));
    EXPECT_FALSE(clip.save());
    EXPECT_EQ(fileBytes(path), QByteArray("earlier image"));
    EXPECT_EQ(logged(QStringLiteral("No space left on device")), 1);
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files).size(), 2) << "the data file and the filler only";

    disk.makeRoom();
    EXPECT_TRUE(clip.setData(QByteArray(300, 'i')));
    EXPECT_TRUE(clip.save());
    EXPECT_EQ(fileBytes(path), QByteArray(300, 'i'));
    TWClip::setDataFileDirectoryForTesting(m_dataFolder);
}

} // namespace
