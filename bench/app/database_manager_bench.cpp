// The access layer's writes on a store set up as the program sets it up (every extension the
// start-up registers, synchronous FULL, the SQLite default the store keeps): creating 10,000 text
// clips (a session each), 10,000 web clips joining 1,000 sessions (ten per address) and deleting
// 1,000 sessions of ten image clips each (rows and data files). Each is timed against the same rows
// written or removed straight through a store connection, one read-write transaction per clip or
// session as the layer makes, so the ratio is what the layer's look-ups and model calls add.
//
// Target: at least 2,000 clips per second for each create. `--rounds=<case>:N` runs one case N
// times alone, for instruction counts (callgrind); cases: text, web, delete, store-text, store-web,
// store-delete.
#include "Models/TWDatabaseManager.h"
#include "Models/TWSettings.h"
#include "Models/VeskDatabaseInitializer.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "webcontent/TWDigest.h"

#include "../common/BenchSupport.h"
#include "AppBenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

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
    // ---- through the layer
    void createTextClips()
    {
        for (int i = 0; i < kClips; ++i)
            layer->createTextClip(text(i), std::nullopt);
    }
    void createWebClips()
    {
        for (int i = 0; i < kClips; ++i)
            layer->createWebClip(address(i), QStringLiteral("<p>%1</p>").arg(text(i)), text(i),
                                 QStringLiteral("Title %1").arg(i % kSessions), {}, std::nullopt, {});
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
    void deleteSessions(const TWClipSession::List &sessions)
    {
        for (const TWClipSession::Ptr &session : sessions)
            layer->deleteSession(*session);
        TWClip::fileQueue()->sync([] {});
    }

    // ---- the same rows straight through the store
    void storeTextClips()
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
        }
    }
    void storeWebClips()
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
        }
    }
    void removeSessionsDirectly(const TWClipSession::List &sessions)
    {
        // The edge rule removes the clips with their session at the commit.
        for (const TWClipSession::Ptr &session : sessions)
            direct->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
                t.removeObjectForKey(session->key(), TWClipSession::staticCollectionName());
            });
    }
};

using benchsupport::secondsOf;

// One timed round of a case on a fresh store (set-up not timed).
double round(const QString &name)
{
    Store store;
    if (name == QLatin1String("text"))
        return secondsOf([&] { store.createTextClips(); });
    if (name == QLatin1String("store-text"))
        return secondsOf([&] { store.storeTextClips(); });
    if (name == QLatin1String("web"))
        return secondsOf([&] { store.createWebClips(); });
    if (name == QLatin1String("store-web"))
        return secondsOf([&] { store.storeWebClips(); });
    const TWClipSession::List sessions = store.storeImageSessions();
    if (name == QLatin1String("delete"))
        return secondsOf([&] { store.deleteSessions(sessions); });
    return secondsOf([&] { store.removeSessionsDirectly(sessions); });
}

const char *const kCases[] = {"text", "store-text", "web", "store-web", "delete", "store-delete"};

void BM_Case(benchmark::State &state, const char *name)
{
    for (auto _ : state)
        state.SetIterationTime(round(QString::fromLatin1(name)));
    const bool deletes = QByteArray(name).contains("delete");
    state.SetItemsProcessed(state.iterations() * (deletes ? kSessions : kClips));
}

void printSummary()
{
    double best[6];
    for (double &b : best)
        b = 1e9;
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 6; ++i)
            best[i] = std::min(best[i], round(QString::fromLatin1(kCases[i])));
    }
    std::printf("\nbest of 3 interleaved rounds (target: creates >= 2000 clips/s)\n");
    std::printf("  text clips: %.0f clips/s (store alone %.0f/s), ratio layer/store %.2f\n", kClips / best[0],
                kClips / best[1], best[0] / best[1]);
    std::printf("  web clips joining %d sessions: %.0f clips/s (store alone %.0f/s), ratio %.2f\n", kSessions,
                kClips / best[2], kClips / best[3], best[2] / best[3]);
    std::printf("  delete %d sessions of %d image clips: %.0f sessions/s (store alone, edge rule, no files: "
                "%.0f/s), ratio %.2f\n",
                kSessions, kClipsPerSession, kSessions / best[4], kSessions / best[5], best[4] / best[5]);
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
                std::fprintf(stderr, "usage: --rounds=text|web|delete|store-text|store-web|store-delete:N\n");
                return 2;
            }
            for (int r = 0; r < rounds; ++r)
                round(parts[0]);
            return 0;
        },
        printSummary);
}
