// The access layer's writes on a store set up as the program sets it up (every extension the
// start-up registers, synchronous FULL, the SQLite default the store keeps): creating 10,000 text
// clips (a session each), 10,000 web clips joining 1,000 sessions (ten per address) and deleting
// 1,000 sessions of ten image clips each (rows and data files). Each is timed against the same rows
// written or removed straight through a store connection, one read-write transaction per clip or
// session as the layer makes, so the ratio is what the layer's look-ups and model calls add.
//
// Each create is one durable transaction, so the disk sets a floor under all of it: the same
// number of commits of the same rows straight through SQLite (WAL, synchronous FULL, as the store
// keeps it), in a file of its own in the same folder and in the same run ("raw" cases). The store
// and the layer are held to ratios of that floor.
//
// Target: at least 2,000 clips per second for each create. `--rounds=<case>:N` runs one case N
// times alone, for instruction counts (callgrind); cases: text, web, delete, store-text, store-web,
// store-delete, raw-text, raw-web, raw-delete.
#include "Models/TWDatabaseManager.h"
#include "Models/TWSettings.h"
#include "Models/VeskDatabaseInitializer.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "webcontent/TWDigest.h"

#include "../common/BenchSupport.h"
#include "../common/StorePageSize.h"
#include "AppBenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

namespace {

constexpr int kClips = 10000;
constexpr int kSessions = 1000;
constexpr int kClipsPerSession = 10;

QString address(int i)
{
    return QStringLiteral("https://example.com/articles/%1/page.html").arg(i % kSessions);
}
QString text(int i)
{
    return QStringLiteral("Some clipped text number %1, long enough to look like a clip.").arg(i);
}

// A fresh store of the program's shape for one round, the layer and a connection of its own.
struct Store : appbench::Store
{
    // The program's main thread turns its event loop between copies; see appbench::drainMainQueue.
    static void turnMainLoop(int write)
    {
        if (write % appbench::kWritesPerMainQueueTurn == appbench::kWritesPerMainQueueTurn - 1)
            appbench::drainMainQueue();
    }

    // ---- through the layer
    [[gnu::noinline]] void createTextClips()
    {
        for (int i = 0; i < kClips; ++i) {
            layer->createTextClip(text(i), std::nullopt);
            turnMainLoop(i);
        }
    }
    [[gnu::noinline]] void createWebClips()
    {
        for (int i = 0; i < kClips; ++i) {
            layer->createWebClip(address(i), QStringLiteral("<p>%1</p>").arg(text(i)), text(i),
                                 QStringLiteral("Title %1").arg(i % kSessions), {}, std::nullopt, {});
            turnMainLoop(i);
        }
    }
    TWClipSession::List storeImageSessions()
    {
        TWClipSession::List sessions;
        for (int s = 0; s < kSessions; ++s) {
            TWClipSession::Ptr session;
            for (int c = 0; c < kClipsPerSession; ++c) {
                const TWClip::Ptr clip = layer->createImageClip(
                    QByteArray(512, char(c)), {}, QStringLiteral("image/png"), std::nullopt, session);
                if (!session)
                    session = TWClipSession::find(clip->sessionId());
            }
            sessions.append(session);
        }
        return sessions;
    }
    [[gnu::noinline]] void deleteSessions(const TWClipSession::List &sessions)
    {
        for (int i = 0; i < sessions.size(); ++i) {
            layer->deleteSession(*sessions[i]);
            turnMainLoop(i);
        }
        TWClip::fileQueue()->sync([] {});
    }

    // ---- the same rows straight through the store
    [[gnu::noinline]] void storeTextClips()
    {
        for (int i = 0; i < kClips; ++i) {
            direct->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
                auto session = std::make_shared<TWClipSession>();
                t.setObject(session, session->key(), TWClipSession::staticCollectionName());
                auto clip = std::make_shared<TWClip>();
                clip->setKind(TWClipKindText);
                clip->setText(text(i));
                clip->setSessionId(session->key());
                clip->setDigest(MD5HexDigest(text(i)));
                t.setObject(clip, clip->key(), TWClip::staticCollectionName());
            });
            turnMainLoop(i);
        }
    }
    [[gnu::noinline]] void storeWebClips()
    {
        QList<std::shared_ptr<TWClipSession>> sessions(kSessions);
        for (int i = 0; i < kClips; ++i) {
            direct->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
                auto &session = sessions[i % kSessions];
                if (!session) {
                    session = std::make_shared<TWClipSession>();
                    session->setUrl(address(i));
                } else {
                    session = std::make_shared<TWClipSession>(*session);
                    session->setClipCount(session->clipCount() + 1);
                }
                auto clip = std::make_shared<TWClip>();
                clip->setKind(TWClipKindWeb);
                clip->setUrl(address(i));
                clip->setText(text(i));
                clip->setHtml(QStringLiteral("<p>%1</p>").arg(text(i)));
                clip->setSessionId(session->key());
                clip->setDigest(MD5HexDigest(address(i)));
                clip->setPosition(session->clipCount());
                t.setObject(clip, clip->key(), TWClip::staticCollectionName());
                t.setObject(session, session->key(), TWClipSession::staticCollectionName());
            });
            turnMainLoop(i);
        }
    }
    [[gnu::noinline]] void removeSessionsDirectly(const TWClipSession::List &sessions)
    {
        // The edge rule removes the clips with their session at the commit.
        for (int i = 0; i < sessions.size(); ++i) {
            direct->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
                t.removeObjectForKey(sessions[i]->key(), TWClipSession::staticCollectionName());
            });
            turnMainLoop(i);
        }
    }
};

// The timed parts are [[gnu::noinline]], so that callgrind's --toggle-collect can name them.

// ---- the disk's floor: the same commits straight through SQLite
struct Raw
{
    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    sqlite3_stmt *remove = nullptr;
    sqlite3_stmt *begin = nullptr;
    sqlite3_stmt *commit = nullptr;
    // About the archived sizes of a session and a clip row.
    const QByteArray sessionBytes = QByteArray(300, 's');
    const QByteArray clipBytes = QByteArray(400, 'c');

    Raw()
    {
        sqlite3_open_v2(dir.filePath(QStringLiteral("raw.sqlite")).toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        benchsupport::useStorePageSize(db);
        exec("PRAGMA journal_mode = WAL;");
        exec("PRAGMA synchronous = FULL;");
        exec("CREATE TABLE \"database2\" (\"rowid\" INTEGER PRIMARY KEY, \"collection\" CHAR NOT NULL,"
             " \"key\" CHAR NOT NULL, \"data\" BLOB, \"session\" INTEGER);");
        exec("CREATE UNIQUE INDEX \"true_primary_key\" ON \"database2\" (\"collection\", \"key\");");
        exec("CREATE INDEX \"session\" ON \"database2\" (\"session\");");
        insert = prepare("INSERT OR REPLACE INTO \"database2\" (\"collection\", \"key\", \"data\", "
                         "\"session\") VALUES (?, ?, ?, ?);");
        remove = prepare("DELETE FROM \"database2\" WHERE \"session\" = ?;");
        begin = prepare("BEGIN;");
        commit = prepare("COMMIT;");
    }
    ~Raw()
    {
        for (sqlite3_stmt *statement : {insert, remove, begin, commit})
            sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    void exec(const char *sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        return statement;
    }
    static void run(sqlite3_stmt *statement)
    {
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
    void put(const char *collection, const QByteArray &key, const QByteArray &data, int session)
    {
        sqlite3_bind_text(insert, 1, collection, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, key.constData(), int(key.size()), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 3, data.constData(), int(data.size()), SQLITE_STATIC);
        sqlite3_bind_int(insert, 4, session);
        run(insert);
    }
    // One durable commit per create: the new clip row and its (new or changed) session row.
    [[gnu::noinline]] void createClips(int sessions)
    {
        for (int i = 0; i < kClips; ++i) {
            run(begin);
            put("TWClipSession", QByteArray::number(i % sessions), sessionBytes, i % sessions);
            put("TWClip", QByteArray::number(i), clipBytes, i % sessions);
            run(commit);
        }
    }
    void storeSessions()
    {
        run(begin);
        for (int s = 0; s < kSessions; ++s) {
            put("TWClipSession", QByteArray::number(s), sessionBytes, s);
            for (int c = 0; c < kClipsPerSession; ++c)
                put("TWClip", QByteArray::number(s * kClipsPerSession + c), clipBytes, s);
        }
        run(commit);
    }
    // One durable commit per session: its row and its clips' rows.
    [[gnu::noinline]] void deleteSessions()
    {
        for (int s = 0; s < kSessions; ++s) {
            run(begin);
            sqlite3_bind_int(remove, 1, s);
            run(remove);
            run(commit);
        }
    }
};

double rawRound(const QString &name)
{
    Raw raw;
    if (name == QLatin1String("raw-text"))
        return benchsupport::secondsOf([&] { raw.createClips(kClips); });
    if (name == QLatin1String("raw-web"))
        return benchsupport::secondsOf([&] { raw.createClips(kSessions); });
    raw.storeSessions();
    return benchsupport::secondsOf([&] { raw.deleteSessions(); });
}

// The 1-minute load average, beside wall figures taken on a shared machine.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 0);
}

using benchsupport::secondsOf;

// One timed round of a case on a fresh store (set-up not timed).
double round(const QString &name)
{
    if (name.startsWith(QLatin1String("raw-")))
        return rawRound(name);
    Store store;
    appbench::drainMainQueue(); // what the set-up queued is not the round's
    if (name == QLatin1String("text"))
        return secondsOf([&] { store.createTextClips(); });
    if (name == QLatin1String("store-text"))
        return secondsOf([&] { store.storeTextClips(); });
    if (name == QLatin1String("web"))
        return secondsOf([&] { store.createWebClips(); });
    if (name == QLatin1String("store-web"))
        return secondsOf([&] { store.storeWebClips(); });
    const TWClipSession::List sessions = store.storeImageSessions();
    appbench::drainMainQueue();
    if (name == QLatin1String("delete"))
        return secondsOf([&] { store.deleteSessions(sessions); });
    return secondsOf([&] { store.removeSessionsDirectly(sessions); });
}

const char *const kCases[] = {"text",    "store-text", "raw-text",     "web",       "store-web",
                              "raw-web", "delete",     "store-delete", "raw-delete"};
constexpr int kCaseCount = int(std::size(kCases));

void BM_Case(benchmark::State &state, const char *name)
{
    for (auto _ : state)
        state.SetIterationTime(round(QString::fromLatin1(name)));
    const bool deletes = QByteArray(name).contains("delete");
    state.SetItemsProcessed(state.iterations() * (deletes ? kSessions : kClips));
}

void printSummary()
{
    double best[kCaseCount];
    for (double &b : best)
        b = 1e9;
    const QString loadBefore = loadAverage();
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < kCaseCount; ++i)
            best[i] = std::min(best[i], round(QString::fromLatin1(kCases[i])));
    }
    std::printf("\nbest of 3 interleaved rounds (target: creates >= 2000 clips/s; load average %s -> %s)\n",
                qPrintable(loadBefore), qPrintable(loadAverage()));
    const auto line = [&](const char *what, const char *unit, int count, int at) {
        const double layer = best[at], store = best[at + 1], raw = best[at + 2];
        std::printf("  %s: layer %.0f %s/s, store alone %.0f/s, raw SQLite floor %.0f/s; "
                    "layer/store %.2f, store/floor %.2f, layer/floor %.2f\n",
                    what, count / layer, unit, count / store, count / raw, layer / store, store / raw,
                    layer / raw);
    };
    line("text clips", "clips", kClips, 0);
    line("web clips joining 1000 sessions", "clips", kClips, 3);
    line("delete 1000 sessions of 10 image clips (store alone: edge rule, no files)", "sessions", kSessions,
         6);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const char *name : kCases)
        benchmark::RegisterBenchmark(name, BM_Case, name)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return benchsupport::benchMain(
        argc, argv,
        [](const char *argument) {
            const QStringList parts = QString::fromLocal8Bit(argument).split(QLatin1Char(':'));
            const int rounds = parts.value(1).toInt();
            bool known = false;
            for (const char *name : kCases)
                known = known || parts.value(0) == QLatin1String(name);
            if (parts.size() != 2 || rounds <= 0 || !known) {
                std::fprintf(stderr, "usage: --rounds=CASE:N, CASE one of text, web, delete, store-text, "
                                     "store-web, store-delete, raw-text, raw-web, raw-delete\n");
                return 2;
            }
            for (int r = 0; r < rounds; ++r)
                round(parts[0]);
            return 0;
        },
        printSummary);
}
