// A sessions screen over the real store: what one modified notification costs the main thread, and
// scrolling with every new cell read from the store.
//
// The store file holds 10,000 sessions in 300 days under the application's sessions view; the screen
// (a phone-sized collection view, laid out) holds a long-lived read on its own connection with
// dynamic mappings of every day, newest first. Each round a second connection commits 100 changes
// (40 sessions renamed, 30 moved to another day, 15 removed, 15 made), untimed. Timed:
//   follow: the screen moves to the newest commit (the view connection's changes through the
//           mappings, converted to a list batch), plays the batch and lays the view out;
//   reload (baseline): a second screen moves its read and mappings to the same commit and resets its
//           model and lays out again, what a list without change records would do.
// Scrolling: the collection view through all sessions in 37-point steps, painted, each new cell's
// session read through the mappings in a read transaction; baseline: the same screen over the same
// list in memory (the numbers of ui_bench's scroll case).
#include "Controllers/TWSectionedListModel.h"
#include "Controllers/VeskDatabaseViewMappingsCollectionViewController.h"
#include "Controllers/VeskDatabaseViewMappingsSource.h"
#include "Models/TWClipSession.h"
#include "Models/VeskDatabaseInitializer.h"
#include "StoreListSupport.h"
#include "UiBenchSupport.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseView.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "Views/ClipCollectionViewLayoutDelegate.h"
#include "Views/TWCollectionView.h"
#include "Views/TWCollectionViewCell.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

namespace {

using Init = VeskDatabaseInitializer;
constexpr int kScrollStep = 37;

using uibench::Cell;
using uibench::median;
using uibench::millisecondsOf;

class Screen : public VeskDatabaseViewMappingsCollectionViewController,
               public ClipCollectionViewLayoutDelegate
{
public:
    explicit Screen(const std::shared_ptr<VeskDatabase> &database)
        : VeskDatabaseViewMappingsCollectionViewController(std::make_unique<storelist::ObservedSource>(
              std::make_unique<VeskDatabaseViewMappingsSource>(storelist::dayMappings(), database))),
          ClipCollectionViewLayoutDelegate(false)
    {
        collectionView()->registerCellClass<Cell>(QStringLiteral("Cell"));
        collectionView()->setDelegate(this);
        resize(320, 524);
        show();
        QApplication::processEvents(); // exposed, so that a repaint paints
        collectionView()->layoutIfNeeded();
    }

    storelist::ObservedSource &timed() const
    {
        return static_cast<storelist::ObservedSource &>(mappingsSource());
    }

    TWCollectionViewCell *cellForItemAtIndexPath(TWCollectionView &view,
                                                 const platform::IndexPath &indexPath) override
    {
        auto *cell = static_cast<Cell *>(view.dequeueReusableCell(QStringLiteral("Cell"), indexPath));
        const auto session = std::dynamic_pointer_cast<TWClipSession>(objectAtIndexPath(indexPath));
        cell->title->setText(session ? session->title() : QString());
        return cell;
    }

    void follow()
    {
        veskDatabaseModified();
        collectionView()->layoutIfNeeded();
    }
    void reload()
    {
        timed().store().beginLongLivedRead();
        listModel()->reloadData();
        collectionView()->layoutIfNeeded();
    }
};

QDateTime dayTime(int day, int second)
{
    return QDateTime(QDate(2026, 1, 1).addDays(day), QTime(0, 0).addSecs(second), Qt::LocalTime);
}

struct Store
{
    Store()
    {
        database = VeskDatabase::create(dir.filePath(QStringLiteral("Tarnwick")));
        database->registerExtension(Init::sessionView(), Init::sessionViewName());
        writer = database->newConnection();
        writer->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &transaction) {
            for (int day = 0; day < 300; ++day)
                for (int i = 0; i < (day < 100 ? 34 : 33); ++i)
                    add(transaction, dayTime(day, 60 + i * 600 + int(random() % 500)));
        });
    }

    void add(VeskDatabaseReadWriteTransaction &transaction, const QDateTime &createdAt)
    {
        auto session = std::make_shared<TWClipSession>();
        const QString key = QStringLiteral("k%1").arg(next);
        session->setKey(key);
        session->setCreatedAt(createdAt);
        session->setTitle(QStringLiteral("s%1").arg(next++));
        transaction.setObject(session, key, Init::sessionCollection());
        keys.push_back(key);
    }

    // 100 changes in one commit; the number of sessions stays.
    void commitHundredChanges()
    {
        writer->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &transaction) {
            std::shuffle(keys.begin(), keys.end(), random);
            for (int i = 0; i < 70; ++i) {
                auto session = std::static_pointer_cast<TWClipSession>(
                    transaction.objectForKey(keys[size_t(i)], Init::sessionCollection())->copy());
                if (i < 40)
                    session->setTitle(session->title() + QLatin1Char('\''));
                else
                    session->setCreatedAt(dayTime(int(random() % 300), int(random() % 86000)));
                transaction.setObject(session, keys[size_t(i)], Init::sessionCollection());
            }
            for (int i = 0; i < 15; ++i) {
                transaction.removeObjectForKey(keys.back(), Init::sessionCollection());
                keys.pop_back();
            }
            for (int i = 0; i < 15; ++i)
                add(transaction, dayTime(int(random() % 300), int(random() % 86000)));
        });
    }

    QTemporaryDir dir;
    std::mt19937 random{28};
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<VeskDatabaseConnection> writer;
    std::vector<QString> keys;
    int next = 0;
};

void run()
{
    Store store;
    Screen following(store.database);
    Screen reloading(store.database);

    std::vector<double> follow, storeSide, reload;
    size_t changes = 0;
    for (int round = 0; round < 40; ++round) {
        store.commitHundredChanges();
        follow.push_back(millisecondsOf([&] { following.follow(); }));
        const TWListBatch &batch = following.timed().batches.back();
        storeSide.push_back(following.timed().lastMoveMilliseconds);
        changes = std::max(changes, batch.sectionChanges.size() + batch.rowChanges.size());
        reload.push_back(millisecondsOf([&] { reloading.reload(); }));
        // The notifications queued for both screens find nothing new.
        QApplication::processEvents();
    }
    const double followMs = median(follow);
    const double reloadMs = median(reload);
    std::printf("10,000 sessions in 300 days; commits of 100 changes (up to %zu list changes out)\n",
                changes);
    std::printf("follow a commit (store side, play, layout): %.3f ms median (target <= 4 ms)\n", followMs);
    std::printf("  of which the store side (changes through the mappings): %.3f ms median\n",
                median(storeSide));
    std::printf("reload instead (move, mappings update, model reset, layout): %.3f ms median, ratio %.2f\n",
                reloadMs, followMs / reloadMs);

    QScrollBar *bar = following.collectionView()->verticalScrollBar();
    const int steps = bar->maximum() / kScrollStep;
    const int cellsBefore = following.collectionView()->numberOfCellsCreated();
    int y = 0;
    std::vector<double> scroll;
    for (int round = 0; round < 3; ++round) {
        scroll.push_back(millisecondsOf([&] {
            for (int i = 0; i < steps; ++i) {
                y = y + kScrollStep > bar->maximum() ? 0 : y + kScrollStep;
                bar->setValue(y);
                following.collectionView()->viewport()->repaint();
            }
        }));
    }
    std::printf("scroll through all sessions (%d steps of %d points, painted, cells read from the store): "
                "%.1f us a step; cell widgets made %d (before scrolling %d; on screen plus one row: 6)\n",
                steps, kScrollStep, median(scroll) * 1000 / steps,
                following.collectionView()->numberOfCellsCreated(), cellsBefore);
}

} // namespace

int main(int argc, char **argv)
{
    uibench::BenchApplication application(argc, argv);
    run();
    return 0;
}
