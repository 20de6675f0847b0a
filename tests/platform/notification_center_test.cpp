#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"
#include "platform/NotificationCenter.h"

#include "SharedLog.h"
#include "StressRun.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

const QString kName = QStringLiteral("TestNotification");
const QString kOther = QStringLiteral("OtherNotification");

struct Base
{
    virtual ~Base() = default;
    int base = 1;
};
struct Extra
{
    virtual ~Extra() = default;
    int extra = 2;
};
// Multiple inheritance: a pointer to the second base has another address than the object.
struct Thing : Base, Extra
{
    explicit Thing(QString name) : name(std::move(name)) {}
    QString name;
};

using Calls = SharedLog<QString>;

TEST(NotificationCenterTest, DeliversOnThePostingThreadInRegistrationOrder)
{
    NotificationCenter center;
    Calls calls;
    std::vector<std::thread::id> threads;
    for (const QString &observer : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        center.addObserver(kName, nullptr, [&, observer](const Notification &note) {
            calls.add(observer + note.userInfo().value(QStringLiteral("n")).toString());
            threads.push_back(std::this_thread::get_id());
        });
    }
    center.addObserver(QString(), nullptr,
                       [&](const Notification &note) { calls.add(QStringLiteral("any:") + note.name()); });

    center.post(kName, nullptr, {{QStringLiteral("n"), 1}});
    std::thread poster([&] { center.post(kOther); });
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(calls.take(),
              (std::vector<QString>{QStringLiteral("a1"), QStringLiteral("b1"), QStringLiteral("c1"),
                                    QStringLiteral("any:") + kName, QStringLiteral("any:") + kOther}));
    EXPECT_EQ(threads, (std::vector<std::thread::id>(3, std::this_thread::get_id())));

    // Posting from a worker runs the observers on that worker.
    std::thread::id seen;
    center.addObserver(kOther, nullptr, [&](const Notification &) { seen = std::this_thread::get_id(); });
    std::thread worker([&] { center.post(kOther); });
    const auto workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(seen, workerId);
    EXPECT_NE(posterId, std::this_thread::get_id());
}

TEST(NotificationCenterTest, FiltersByObjectIdentityAndHandsBackTheTypedObject)
{
    NotificationCenter center;
    auto first = std::make_shared<Thing>(QStringLiteral("first"));
    auto second = std::make_shared<Thing>(QStringLiteral("second"));
    Calls calls;
    // The filter names the object through its second base; the identity is still the object's.
    const Extra *firstAsExtra = first.get();
    center.addObserver(kName, firstAsExtra, [&](const Notification &note) {
        calls.add(QStringLiteral("first-only:") + note.object().shared<Thing>()->name);
    });
    center.addObserver(kName, nullptr, [&](const Notification &note) {
        const Thing *thing = note.object().get<Thing>();
        calls.add(QStringLiteral("any:") + (thing ? thing->name : QStringLiteral("nil")));
    });

    struct Case
    {
        NotificationObject object;
        std::vector<QString> expected;
    };
    const Case cases[] = {
        {first, {QStringLiteral("first-only:first"), QStringLiteral("any:first")}},
        {second, {QStringLiteral("any:second")}},
        {nullptr, {QStringLiteral("any:nil")}},
    };
    for (const Case &c : cases) {
        center.post(kName, c.object);
        EXPECT_EQ(calls.take(), c.expected);
    }

    // The payload answers only for the type it was posted as.
    const NotificationObject object(first);
    EXPECT_EQ(object.shared<Thing>(), first);
    EXPECT_EQ(object.shared<Base>(), nullptr);
    EXPECT_EQ(object.get<Extra>(), nullptr);
    EXPECT_EQ(object.identity(), ObjectIdentity(static_cast<const Extra *>(first.get())));

    // A raw pointer keeps its identity and hands back the pointer.
    Thing plain(QStringLiteral("plain"));
    const NotificationObject raw(&plain);
    EXPECT_EQ(raw.get<Thing>(), &plain);
    EXPECT_EQ(raw.shared<Thing>(), nullptr);
    EXPECT_EQ(raw.identity(), ObjectIdentity(&plain));
}

TEST(NotificationCenterTest, ObserverWithAQueueGetsTheNotificationAsynchronouslyThere)
{
    NotificationCenter center;
    static int key;
    auto queue = DispatchQueue::createSerial(QStringLiteral("observer"));
    queue->setSpecific(&key, &key);
    std::atomic<int> delivered{0};
    std::atomic<bool> onQueue{false};
    center.addObserver(kName, nullptr, queue, [&](const Notification &) {
        onQueue = DispatchQueue::getSpecific(&key) == &key;
        ++delivered;
    });
    // With the queue suspended, a synchronous delivery could never return.
    queue->suspend();
    center.post(kName);
    EXPECT_EQ(delivered.load(), 0);
    queue->resume();
    ASSERT_TRUE(testsupport::waitFor([&] { return delivered == 1; }));
    EXPECT_TRUE(onQueue);

    // Main-queue observers run on the main thread when the loop turns, whoever posted.
    std::atomic<bool> onMain{false};
    center.addObserver(kOther, nullptr, DispatchQueue::main(), [&](const Notification &) {
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    std::thread([&] { center.post(kOther); }).join();
    EXPECT_TRUE(testsupport::waitFor([&] { return onMain.load(); }));
}

TEST(NotificationCenterTest, RemovalByTokenAlsoDuringAPost)
{
    NotificationCenter center;
    Calls calls;
    ObserverToken second;
    ObserverToken self;
    center.addObserver(kName, nullptr, [&](const Notification &) {
        calls.add(QStringLiteral("first"));
        center.removeObserver(second);
    });
    second = center.addObserver(kName, nullptr,
                                [&](const Notification &) { calls.add(QStringLiteral("second")); });
    self = center.addObserver(kName, nullptr, [&](const Notification &) {
        calls.add(QStringLiteral("self"));
        center.removeObserver(self);
    });
    center.post(kName);
    EXPECT_EQ(calls.take(), (std::vector<QString>{QStringLiteral("first"), QStringLiteral("self")}));
    center.post(kName);
    EXPECT_EQ(calls.take(), (std::vector<QString>{QStringLiteral("first")}));

    // A queued delivery that has not started yet is dropped by the removal.
    auto queue = DispatchQueue::createSerial(QStringLiteral("removal"));
    const ObserverToken queued = center.addObserver(
        kOther, nullptr, queue, [&](const Notification &) { calls.add(QStringLiteral("queued")); });
    queue->suspend();
    center.post(kOther);
    center.removeObserver(queued);
    center.removeObserver(queued); // a second removal is ignored
    center.removeObserver(ObserverToken());
    queue->resume();
    queue->sync([] {});
    EXPECT_TRUE(calls.take().empty());

    // A removal from inside the observer's own queued call, as when the call drops the last reference
    // to the observer's owner, does not wait for that call to end.
    ObserverToken queuedSelf;
    queuedSelf = center.addObserver(kOther, nullptr, queue, [&](const Notification &) {
        calls.add(QStringLiteral("queued-self"));
        center.removeObserver(queuedSelf);
    });
    center.post(kOther);
    center.post(kOther);
    queue->sync([] {});
    EXPECT_EQ(calls.take(), (std::vector<QString>{QStringLiteral("queued-self")}));
}

// An owner whose observer uses it through a raw `this` and which removes the observer in its
// destructor, as screens and connections do. A call that still runs, or begins, once the removal has
// returned is counted as late (and its use of the freed owner is what AddressSanitizer reports).
class RawThisWatcher
{
public:
    struct Probe
    {
        std::atomic<bool> removalReturned{false};
        std::atomic<int> calls{0};
    };

    RawThisWatcher(NotificationCenter &center, DispatchQueuePtr queue, std::shared_ptr<Probe> probe,
                   std::atomic<int> &late)
        : m_center(center)
    {
        m_token =
            center.addObserver(kName, nullptr, std::move(queue), [this, probe, &late](const Notification &) {
                if (probe->removalReturned.load()) {
                    ++late;
                    return;
                }
                ++m_calls;
                stress::busyFor(20us);
                if (probe->removalReturned.load())
                    ++late;
                ++probe->calls;
            });
    }
    ~RawThisWatcher() { m_center.removeObserver(m_token); }

private:
    NotificationCenter &m_center;
    ObserverToken m_token;
    std::atomic<int> m_calls{0};
};

TEST(NotificationCenterTest, NoCallRunsOnceRemovalHasReturned)
{
    struct Variant
    {
        const char *name;
        DispatchQueuePtr queue;
    };
    const Variant variants[] = {
        {"posting thread", nullptr},
        {"serial queue", DispatchQueue::createSerial(QStringLiteral("removal-serial"))},
        {"concurrent queue", DispatchQueue::createConcurrent(QStringLiteral("removal-concurrent"))},
    };
    for (const Variant &variant : variants) {
        SCOPED_TRACE(variant.name);
        NotificationCenter center;
        std::atomic<int> late{0};
        std::atomic<bool> stop{false};
        // Posters keep notifications coming; with a queue they wait for it now and then, so that the
        // deliveries do not pile up faster than the queue runs them.
        std::vector<std::thread> posters;
        for (int i = 0; i < 3; ++i) {
            posters.emplace_back([&] {
                for (int n = 1; !stop.load(); ++n) {
                    center.post(kName);
                    if (variant.queue && n % 16 == 0)
                        variant.queue->barrierSync([] {});
                }
            });
        }
        const int rounds = stress::runRounds(700ms, 20, 5000, [&] {
            auto probe = std::make_shared<RawThisWatcher::Probe>();
            auto watcher = std::make_unique<RawThisWatcher>(center, variant.queue, probe, late);
            ASSERT_TRUE(stress::spinUntil([&] { return probe->calls.load() > 0; }));
            watcher.reset();
            probe->removalReturned = true;
        });
        stop = true;
        for (std::thread &poster : posters)
            poster.join();
        if (variant.queue)
            variant.queue->barrierSync([] {});
        EXPECT_EQ(late.load(), 0) << "in " << rounds << " rounds";
    }
}

// A one-shot observer removes itself in its call and goes on using its owner, while another thread
// destroys the owner, whose destructor removes the same token: that removal must wait for the call
// too, although the observer was already gone from the list.
TEST(NotificationCenterTest, RemovalOfAnAlreadyRemovedObserverWaitsForItsCall)
{
    struct Owner
    {
        NotificationCenter &center;
        ObserverToken token;
        int calls = 0;
        ~Owner() { center.removeObserver(token); }
    };
    NotificationCenter center;
    auto owner = std::make_unique<Owner>(Owner{center, {}});
    DispatchSemaphore selfRemoved;
    DispatchSemaphore destroying;
    std::atomic<bool> removalReturned{false};
    std::atomic<bool> late{false};
    owner->token = center.addObserver(kName, nullptr, [&, self = owner.get()](const Notification &) {
        center.removeObserver(self->token);
        selfRemoved.signal();
        ASSERT_TRUE(destroying.wait(10s));
        stress::busyFor(20ms); // the rest of the call, during which the owner must still exist
        if (removalReturned.load()) {
            late = true;
            return;
        }
        ++self->calls;
    });
    std::thread poster([&] { center.post(kName); });
    ASSERT_TRUE(selfRemoved.wait(10s));
    destroying.signal();
    owner.reset();
    removalReturned = true;
    poster.join();
    EXPECT_FALSE(late.load());
}

TEST(NotificationCenterTest, DefaultCenterIsOneInstance)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

} // namespace
