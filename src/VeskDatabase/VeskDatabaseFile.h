// Store-internal: the store file on the database's own SQLite handle. Opening (with the corrupt-file
// policy), the pragmas, the core schema and its upgrades, and the reset of the snapshot row.
//
// The handle is opened without SQLite's mutex: the database object makes sure only one queue uses
// it at a time (the opening thread, then the snapshot queue, then the checkpoint queue).
#pragma once

#include "VeskDatabase/VeskDatabaseLogGenerations.h"
#include "VeskDatabase/VeskDatabaseOpenReport.h"
#include "VeskDatabase/VeskDatabaseOptions.h"

#include <QString>
#include <QStringList>

#include <optional>

struct sqlite3;

class VeskDatabaseFile
{
public:
    static constexpr int kCurrentVersion = 3;

    // The page size of files this store creates. Every write transaction puts each page it touched
    // into the log whole and syncs it, and the store commits often and small (a clip touches ~18
    // pages of its rows, indexes and views, a few hundred bytes each): 2 KB pages halve the bytes
    // written and flushed per commit against SQLite's 4 KB, which is what a durable commit here
    // waits for. Smaller pages lose again (more pages touched, rows spilling into overflow pages).
    // A file keeps the page size it was made with (SQLite records it in the file), so older files
    // open as they are.
    static constexpr int kPageSize = 2048;

    VeskDatabaseFile(const QString &standardizedPath, const VeskDatabaseOptions &options);
    ~VeskDatabaseFile();

    VeskDatabaseFile(const VeskDatabaseFile &) = delete;
    VeskDatabaseFile &operator=(const VeskDatabaseFile &) = delete;

    // Opens, configures and creates the core tables; a file SQLite reports as corrupt or not a
    // database is dealt with as the options say. A log beside the file that is not the file's own
    // (another store's, or one written on a later state of this file) is set aside first, and a file
    // without an identity is given one. False leaves no handle open.
    bool open();

    // What the open set aside or why it failed.
    const VeskDatabaseOpenReport &report() const { return m_report; }

    // The store's identity: a random non-zero number kept in the file's header (SQLite's
    // application_id, which the log cannot change unseen: the check reads the header from the file
    // itself) and in the store's own row ("", "identity"), which the store rewrites beside its
    // snapshot row at every open, so that a log of this store's commits carries it. 0 while the
    // file has none.
    quint32 identity() const { return m_identity; }
    static constexpr const char *kIdentityKey = "identity";

    // Brings the schema to the current version; each step and its version number commit together.
    void upgradeTable();

    // Resets the snapshot row to `snapshot` and answers the extension names the file holds settings
    // for, once each, in SQLite's order.
    QStringList prepare(qint64 snapshot);

    sqlite3 *db() const { return m_db; }

    // Every handle of the store calls this from its wal hook after a commit (see
    // VeskDatabaseLogGenerations.h); the file's own handle is hooked by the open.
    void noteLogCommit(sqlite3 *db) { m_generations.noteCommit(db); }
    const QString &path() const { return m_path; }

    // The companions SQLite keeps beside a file in write-ahead-log mode.
    static QStringList companionSuffixes();

private:
    enum class OpenResult
    {
        Opened,
        Corrupt,
        Failed
    };

    OpenResult openStep();
    int openDatabase();
    int configureDatabase();
    int createTables();
    bool moveCorruptFileAside();
    static QString moveAsideTarget(const QString &stem, const QString &kind);
    bool setAsideForeignLog();
    bool moveLogAside(const QString &why, bool fromAnotherMoment);
    void startRecordingGenerations();
    static int noteFileHandleCommit(void *file, sqlite3 *db, const char *name, int frames);
    void adoptIdentity();
    std::optional<quint32> headerIdentity() const;
    bool deleteCorruptFile();

    bool get_user_version(int *version);
    bool set_user_version(int version);
    bool upgradeStep(int from);
    bool upgradeTable_1_2();
    bool upgradeTable_2_3();

    void beginTransaction();
    void commitTransaction();
    void writeSnapshot(qint64 snapshot);
    void writeIdentity();
    void writeStoreRow(const QString &method, const QString &key, qint64 value);
    QStringList fetchPreviouslyRegisteredExtensionNames();

    // Runs one statement and answers SQLite's result; the caller logs.
    int exec(const char *sql);
    QString lastErrorMessage() const;
    QString fileName() const;

    // Constant after construction.
    const QString m_path;
    const VeskDatabaseOptions m_options;

    // The opening thread, then the snapshot queue, then the checkpoint queue.
    sqlite3 *m_db = nullptr;

    // Written by the opening thread only; constant after open().
    VeskDatabaseOpenReport m_report;
    quint32 m_identity = 0;
    // The generation of the log taken in, when the store's row names it.
    std::optional<VeskLogSalts> m_logRecordedAtOpen;

    // Any thread (its own lock).
    VeskLogGenerationRecorder m_generations;
};
