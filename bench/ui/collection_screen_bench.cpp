// Cold start of the clip collection screen: from making the screen over an open store to its first
// painted frame, with 10,000 stored sessions (one text clip each) in 300 days under the application's
// extensions.
//
// Timed each round, with a new screen: the screen and its navigation stack made (own connection and
// access layer), shown, the long-lived read begun and the mappings brought to it, the visible cells
// made and filled (each session's first clip read through the screen's access layer), laid out and
// painted into an image. Baseline in the same run: the bare mappings-driven list screen over the same
// store with one-label cells filled from the session alone (what the list controllers cost before
// this screen's cells and reads).
#include "Controllers/ClipCollectionViewController.h"
#include "Controllers/TWNavigationController.h"
#include "Controllers/VeskDatabaseViewMappingsSource.h"
#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "Models/TWLocationManager.h"
#include "Models/TWSettings.h"
#include "Models/VeskDatabaseInitializer.h"
#include "Models/model/VeskModelManager.h"
#include "StoreListSupport.h"
#include "UiBenchSupport.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "Views/ClipCollectionViewLayoutDelegate.h"
#include "Views/TWCollectionView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kSessions = 10000;
constexpr int kDays = 300;
constexpr int kRounds = 9;

using uibench::median;
using uibench::millisecondsOf;

class BareScreen : public VeskDatabaseViewMappingsCollectionViewController,
                   public ClipCollectionViewLayoutDelegate
{
public:
    explicit BareScreen(const std::shared_ptr<VeskDatabase> &database)
        : VeskDatabaseViewMappingsCollectionViewController(
              std::make_unique<VeskDatabaseViewMappingsSource>(storelist::dayMappings(), database)),
          ClipCollectionViewLayoutDelegate(false)
    {
        collectionView()->registerCellClass<uibench::Cell>(QStringLiteral("Cell"));
        collectionView()->setDelegate(this);
    }

    TWCollectionViewCell *cellForItemAtIndexPath(TWCollectionView &view,
                                                 const platform::IndexPath &indexPath) override
    {
        auto *cell =
            static_cast<uibench::Cell *>(view.dequeueReusableCell(QStringLiteral("Cell"), indexPath));
        const auto session = std::dynamic_pointer_cast<TWClipSession>(objectAtIndexPath(indexPath));
        cell->title->setText(session ? session->title() : QString());
        return cell;
    }
};

template <class MakeRoot> double coldStart(MakeRoot makeRoot, QImage &frame)
{
    return millisecondsOf([&] {
        TWViewController *root = makeRoot();
        TWNavigationController navigation(root);
        navigation.resize(320, 568);
        navigation.show();
        if (auto *list = dynamic_cast<VeskDatabaseViewMappingsCollectionViewController *>(root)) {
            list->loadViewIfNeeded();
            list->collectionView()->layoutIfNeeded();
        }
        frame = QImage(navigation.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        navigation.render(&painter);
    });
}

} // namespace

int main(int argc, char **argv)
{
    uibench::BenchApplication application(argc, argv);
    QTemporaryDir folder;
    TWClip::setDataFileDirectoryForTesting(folder.filePath(QStringLiteral("Clip")));
    std::shared_ptr<VeskDatabase> database =
        VeskDatabase::create(folder.filePath(QStringLiteral("Tarnwick")));
    VeskDatabaseInitializer::initializeDatabase(*database);
    auto manager = std::make_shared<VeskModelManager>();
    manager->setDatabase(database);
    VeskModelManager::setSharedManager(manager);
    const double fillMs = millisecondsOf([&] { uibench::storeSessions(*database, kSessions, kDays); });

    TWSettings settings(folder.filePath(QStringLiteral("settings.ini")), QStringLiteral("1.0"));
    settings.setCollectionViewMode(TWCollectionViewModeList);
    TWLocationManager location(settings, [](QObject *) { return nullptr; });

    std::vector<double> screen;
    std::vector<double> bare;
    QImage frame;
    for (int round = 0; round < kRounds; ++round) {
        screen.push_back(coldStart(
            [&] {
                auto *made = new ClipCollectionViewController(database, nullptr, settings);
                made->setLocationManager(&location);
                return made;
            },
            frame));
        if (round == 0)
            frame.save(folder.filePath(QStringLiteral("frame.png")));
        bare.push_back(coldStart([&] { return new BareScreen(database); }, frame));
    }
    const double screenMs = median(screen);
    const double bareMs = median(bare);
    std::printf("%d sessions in %d days, one text clip each (stored in %.0f ms)\n", kSessions, kDays, fillMs);
    std::printf(
        "cold start to the first painted collection screen: %.2f ms median of %d (target <= 300 ms)\n",
        screenMs, kRounds);
    std::printf("bare list screen over the same store, one-label cells: %.2f ms median, ratio %.2f\n", bareMs,
                screenMs / bareMs);
    std::printf("first round (cold caches of the process): screen %.2f ms, bare %.2f ms\n", screen.front(),
                bare.front());

    VeskModelManager::setSharedManager(nullptr);
    manager.reset();
    database.reset();
    TWClip::setDataFileDirectoryForTesting(QString());
    return 0;
}
