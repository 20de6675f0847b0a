// What the relationship extension costs the application's writes, against the same store without
// it in the same run. The objects are the same on both sides: clips that declare a "collection"
// edge to their session (rules 4 | 32, as the application's), sessions, and plain rows.
//
// - adding: one transaction stores kClips clips into an existing session;
// - removing a session: with the extension the session's removal takes its clips (the cascade at
//   commit); without it the caller removes the clips by key and then the session, which is what a
//   program without edges would have to do;
// - a row that declares no edges, updated once per transaction: the extension still looks up the
//   row's stored edges at commit, since the object it replaced may have declared some.
//
// The summary interleaves the sides round by round and keeps the best of each, in processor time
// of the whole process (the disk's syncs at commit are the same on both sides and swamp wall time).
// `--rounds=with|without:N:all|add|plain` runs N rounds on one side only, for instruction counts:
// the difference of the whole program's counts (callgrind) for N and 0 rounds, since the store's
// work runs on threads of its own.
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationship.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipNode.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/ClassRegistry.h"
#include "platform/Value.h"

#include "../common/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace bench {

// A clip: its session's key; declares the application's edge to it.
class Clip : public platform::Archivable<Clip>, public VeskDatabaseRelationshipNode
{
    Q_GADGET
public:
    QString sessionKey;

    VeskDatabaseRelationshipEdges veskDatabaseRelationshipEdges() const override
    {
        return {VeskDatabaseRelationshipEdge::edgeWithName(
            QStringLiteral("collection"), sessionKey, QStringLiteral("sessions"),
            DeleteSourceIfDestinationDeleted | DeleteDestinationIfAllSourcesDeleted)};
    }
};

} // namespace bench

TW_REGISTER_CLASS(bench::Clip)

namespace {

using bench::Clip;

constexpr int kClips = 1000;
constexpr int kPlainCommits = 200;
const QString kClipsCollection = QStringLiteral("clips");
const QString kSessions = QStringLiteral("sessions");
const QString kPlain = QStringLiteral("plain");

// Both sides store the same bytes: a clip is "c:<session key>", anything else its text.
QByteArray serialize(const platform::ObjectPtr &object)
{
    if (const auto clip = std::dynamic_pointer_cast<Clip>(object))
        return "c:" + clip->sessionKey.toUtf8();
    return static_cast<const platform::Value &>(*object).value().toString().toUtf8();
}

platform::ObjectPtr deserialize(const QByteArray &bytes)
{
    if (bytes.startsWith("c:")) {
        auto clip = std::make_shared<Clip>();
        clip->sessionKey = QString::fromUtf8(bytes.mid(2));
        return clip;
    }
    return platform::Value::make(QString::fromUtf8(bytes));
}

struct Times
{
    double add = 0, remove = 0, plain = 0; // seconds per clip, per clip, per commit
};

struct Side
{
    QTemporaryDir dir;
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<VeskDatabaseConnection> connection;
    bool relationships;
    int round_ = 0;

    explicit Side(bool withRelationships) : relationships(withRelationships)
    {
        database = VeskDatabase::create(
            dir.filePath(QStringLiteral("store.sqlite")),
            [](const QString &, const QString &, const platform::ObjectPtr &o) { return serialize(o); },
            [](const QString &, const QString &, const QByteArray &b) { return deserialize(b); });
        if (relationships)
            database->registerExtension(std::make_shared<VeskDatabaseRelationship>(),
                                        QStringLiteral("relationship"));
        connection = database->newConnection();
        // Some stored history, so that the edge table and its indexes are not empty.
        connection->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &t) {
            for (int s = 0; s < 100; ++s) {
                const QString session = QStringLiteral("old-%1").arg(s);
                t.setObject(platform::Value::make(session), session, kSessions);
                for (int c = 0; c < 100; ++c) {
                    auto clip = std::make_shared<Clip>();
                    clip->sessionKey = session;
                    t.setObject(clip, QStringLiteral("%1-%2").arg(session).arg(c), kClipsCollection);
                }
            }
            t.setObject(platform::Value::make(QStringLiteral("0")), QStringLiteral("counter"), kPlain);
        });
    }

    // Processor time of the whole process: the store runs its transactions on its own threads, and
    // wall time here is mostly the disk's syncs at commit, which other builds on the machine share.
    static double seconds(const std::function<void()> &body)
    {
        const double start = processSeconds();
        body();
        return processSeconds() - start;
    }
    static double processSeconds()
    {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }

    QString newSession()
    {
        const QString session = QStringLiteral("s-%1").arg(++round_);
        connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
            t.setObject(platform::Value::make(session), session, kSessions);
        });
        return session;
    }

    void addClips(const QString &session)
    {
        connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
            for (int c = 0; c < kClips; ++c) {
                auto clip = std::make_shared<Clip>();
                clip->sessionKey = session;
                t.setObject(clip, QStringLiteral("%1-%2").arg(session).arg(c), kClipsCollection);
            }
        });
    }

    void removeSession(const QString &session)
    {
        connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
            if (!relationships) {
                for (int c = 0; c < kClips; ++c)
                    t.removeObjectForKey(QStringLiteral("%1-%2").arg(session).arg(c), kClipsCollection);
            }
            t.removeObjectForKey(session, kSessions);
        });
    }

    void plainCommits()
    {
        for (int i = 0; i < kPlainCommits; ++i)
            connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
                t.setObject(platform::Value::make(QString::number(i)), QStringLiteral("counter"), kPlain);
            });
    }

    Times round()
    {
        Times times;
        const QString session = newSession();
        times.add = seconds([&] { addClips(session); }) / kClips;
        times.remove = seconds([&] { removeSession(session); }) / kClips;
        times.plain = seconds([&] { plainCommits(); }) / kPlainCommits;
        return times;
    }

    bool clipsGone()
    {
        bool gone = false;
        connection->readWithBlock([&](VeskDatabaseReadTransaction &t) {
            gone = t.numberOfKeysInCollection(kClipsCollection) == 100 * 100 &&
                   t.numberOfKeysInCollection(kSessions) == 100;
        });
        return gone;
    }
};

// ---- Google Benchmark cases

void BM_Round(benchmark::State &state, bool relationships)
{
    Side side(relationships);
    for (auto _ : state)
        benchmark::DoNotOptimize(side.round());
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK_CAPTURE(BM_Round, with_relationship, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Round, without, false)->Unit(benchmark::kMillisecond);

// ---- the summary

void printSummary()
{
    std::printf(
        "\n--- the relationship extension against the same store without it (process CPU time) ---\n");
    Side with(true);
    Side without(false);
    with.round();
    without.round();
    Times best[2];
    for (auto &b : best)
        b = Times{1e300, 1e300, 1e300};
    for (int r = 0; r < 15; ++r) {
        const Times w = with.round();
        const Times o = without.round();
        best[0] = {std::min(best[0].add, w.add), std::min(best[0].remove, w.remove),
                   std::min(best[0].plain, w.plain)};
        best[1] = {std::min(best[1].add, o.add), std::min(best[1].remove, o.remove),
                   std::min(best[1].plain, o.plain)};
    }
    if (!with.clipsGone() || !without.clipsGone())
        std::printf("!! the removals did not leave the store as it was\n");
    std::printf("adding clips, per clip:                  with %.2f us, without %.2f us, ratio %.2f\n",
                best[0].add * 1e6, best[1].add * 1e6, best[0].add / best[1].add);
    std::printf("removing a session of %d clips, per clip: with %.2f us (cascade), without %.2f us (by key), "
                "ratio %.2f\n",
                kClips, best[0].remove * 1e6, best[1].remove * 1e6, best[0].remove / best[1].remove);
    std::printf("updating a row without edges, per commit: with %.2f us, without %.2f us, ratio %.2f\n",
                best[0].plain * 1e6, best[1].plain * 1e6, best[0].plain / best[1].plain);
}

// `side:N:case`: N rounds of one case ("add": a new session and its clips; "plain": the plain
// commits) or of all three ("all"); removing costs all - add - plain.
int runRounds(const char *arg)
{
    const QString choice = QString::fromLatin1(arg);
    const QString side = choice.section(QLatin1Char(':'), 0, 0);
    const int rounds = choice.section(QLatin1Char(':'), 1, 1).toInt();
    const QString which = choice.section(QLatin1Char(':'), 2, 2);
    if (side != QLatin1String("with") && side != QLatin1String("without"))
        return 1;
    Side s(side == QLatin1String("with"));
    s.round();
    for (int i = 0; i < rounds; ++i) {
        if (which == QLatin1String("add"))
            s.addClips(s.newSession());
        else if (which == QLatin1String("plain"))
            s.plainCommits();
        else
            s.round();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The store posts its notifications to the main queue, which needs an application object.
    QCoreApplication app(argc, argv);
    return benchsupport::benchMain(argc, argv, runRounds, printSummary);
}

#include "relationship_bench.moc"
