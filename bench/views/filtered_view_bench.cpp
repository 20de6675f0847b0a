// Changing the filter of a filtered view of 100,000 rows, against rebuilding it whole, in the same
// run. The parent view holds 100,000 rows in 10 groups sorted by key; the filtered view takes the
// rows whose stored number modulo 100 is not r. A new filter (r + 1) moves about 2% of the rows in
// or out; the incremental change walks every parent row once and changes only those. The baseline
// is the whole rebuild of the same view (every row and group recorded as deleted, the view built
// again from the parent and written), in one committed read-write transaction each. A filter that
// changes half of the rows is timed too.
//
// `--rounds=CASE:N` runs N committed changes of one case (incremental, rebuild, half) after the
// same set-up, for instruction counts under callgrind (see bench/README.md).
#include "VeskDatabase/Extensions/Views/VeskDatabaseFilteredView.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Value.h"

#include "ViewBenchSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using viewbench::secondsOf;

const QString kParent = QStringLiteral("v");
const QString kFiltered = QStringLiteral("f");
const QString kCollection = QStringLiteral("c");
constexpr int kRows = 100000;

int numberOf(const platform::ObjectPtr &object)
{
    const auto *value = dynamic_cast<const platform::Value *>(object.get());
    return value ? value->value().toInt() : 0;
}

// Rows whose number modulo `modulus` is not `rejected`.
VeskDatabaseViewFiltering filterFor(int modulus, int rejected)
{
    return VeskDatabaseViewFiltering::withObjectBlock(
        [=](const QString &, const QString &, const QString &, const platform::ObjectPtr &object) {
            return numberOf(object) % modulus != rejected;
        });
}

struct Store
{
    Store()
    {
        database = VeskDatabase::create(dir.filePath(QStringLiteral("bench.sqlite")));
        database->setRegistrationConnectionLifetime(0);
        connection = database->newConnection();
        connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &transaction) {
            for (int i = 0; i < kRows; ++i)
                transaction.setObject(platform::Value::make(i),
                                      QStringLiteral("r%1").arg(i, 6, 10, QLatin1Char('0')), kCollection);
        });
        database->registerExtension(
            std::make_shared<VeskDatabaseView>(
                VeskDatabaseViewGrouping::withKeyBlock([](const QString &, const QString &key) {
                    return std::optional<QString>(QStringLiteral("g%1").arg(key.right(1)));
                }),
                VeskDatabaseViewSorting::withKeyBlock([](const QString &, const QString &, const QString &a,
                                                         const QString &, const QString &b) {
                    return a < b ? -1 : b < a ? 1 : 0;
                }),
                QStringLiteral("1")),
            kParent);
        database->registerExtension(
            std::make_shared<VeskDatabaseFilteredView>(kParent, filterFor(100, 0), QStringLiteral("0")),
            kFiltered);
    }
    ~Store()
    {
        connection.reset();
        database.reset();
    }

    template <class Block> void inTransaction(Block block)
    {
        connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &transaction) {
            auto view =
                std::dynamic_pointer_cast<VeskDatabaseFilteredViewTransaction>(transaction.ext(kFiltered));
            block(*view);
        });
    }
    // A new filter, rejecting the next remainder.
    void change(int modulus)
    {
        ++rejected;
        inTransaction([&](VeskDatabaseFilteredViewTransaction &view) {
            view.setFilteringBlock(filterFor(modulus, rejected % modulus), QString::number(++tag));
        });
    }
    void rebuild()
    {
        inTransaction([](VeskDatabaseFilteredViewTransaction &view) { view.repopulateView(); });
    }
    quint32 rowCount()
    {
        quint32 n = 0;
        connection->readWithBlock([&](VeskDatabaseReadTransaction &transaction) {
            n = std::dynamic_pointer_cast<VeskDatabaseViewTransaction>(transaction.ext(kFiltered))
                    ->numberOfKeysInAllGroups();
        });
        return n;
    }

    QTemporaryDir dir;
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<VeskDatabaseConnection> connection;
    int rejected = 0;
    int tag = 0;
};

void printSummary()
{
    Store store;
    const quint32 rows = store.rowCount();
    double incremental = 1e300, rebuild = 1e300, half = 1e300;
    for (int round = 0; round < 5; ++round) {
        incremental = std::min(incremental, secondsOf([&] { store.change(100); }));
        rebuild = std::min(rebuild, secondsOf([&] { store.rebuild(); }));
    }
    // Back to a 1-in-100 filter after the half changes, so the view stays about as large.
    for (int round = 0; round < 3; ++round)
        half = std::min(half, secondsOf([&] { store.change(2); }));
    std::printf("\n--- a new filter on a filtered view of %u rows (100,000 parent rows, 10 groups) ---\n",
                rows);
    std::printf("new filter, about 2%% of the rows change: %.3f s (%.0f parent rows/s)\n", incremental,
                kRows / incremental);
    std::printf("full rebuild of the same view: %.3f s (%.0f parent rows/s); incremental / rebuild %.2f\n",
                rebuild, kRows / rebuild, incremental / rebuild);
    std::printf("new filter, half of the rows change: %.3f s (%.0f parent rows/s); / rebuild %.2f\n", half,
                kRows / half, half / rebuild);
}

int runRounds(const char *arg)
{
    const QString choice = QString::fromLatin1(arg);
    const QString name = choice.section(QLatin1Char(':'), 0, 0);
    const int rounds = choice.section(QLatin1Char(':'), 1, 1).toInt();
    if (name != QLatin1String("incremental") && name != QLatin1String("rebuild") &&
        name != QLatin1String("half"))
        return 1;
    Store store;
    for (int i = 0; i < rounds; ++i) {
        if (name == QLatin1String("rebuild"))
            store.rebuild();
        else
            store.change(name == QLatin1String("half") ? 2 : 100);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::strncmp(argv[1], "--rounds=", 9) == 0)
        return runRounds(argv[1] + 9);
    printSummary();
    return 0;
}
