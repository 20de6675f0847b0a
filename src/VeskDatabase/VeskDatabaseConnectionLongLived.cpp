// Long-lived read transactions: one read transaction that a connection keeps open across its read
// blocks, so that a screen shows one fixed snapshot until it moves forward on a modified
// notification. The change sets of other connections wait until then, so the caches keep matching
// the snapshot.
#include "VeskDatabase/VeskDatabaseConnectionPrivate.h"

#include "VeskDatabase/Utilities/VeskScopeExit.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <atomic>
#include <chrono>

namespace {

QString describe(const char *className, const void *object)
{
    return QStringLiteral("<%1: %2>").arg(QLatin1String(className), QString::asprintf("%p", object));
}

QList<platform::Notification>
notificationsOf(const std::vector<std::shared_ptr<const VeskDatabaseChangeset>> &changesets)
{
    QList<platform::Notification> notifications;
    for (const auto &changeset : changesets) {
        if (changeset->notification)
            notifications.append(*changeset->notification);
    }
    return notifications;
}

} // namespace

QList<platform::Notification> VeskDatabaseConnection::beginLongLivedReadTransaction()
{
    return onQueue([this] { return _beginLongLivedReadTransaction(); });
}

std::optional<QList<platform::Notification>> VeskDatabaseConnection::endLongLivedReadTransaction()
{
    return onQueue([this] { return _endLongLivedReadTransaction(); });
}

bool VeskDatabaseConnection::isInLongLivedReadTransaction() const
{
    return onQueue([this] { return m_longLivedReadTransaction != nullptr; });
}

void VeskDatabaseConnection::enableExceptionsForImplicitlyEndingLongLivedReadTransaction()
{
    applySetting([this] { m_throwExceptionsForImplicitlyEndingLongLivedReadTransaction = true; });
}

void VeskDatabaseConnection::disableExceptionsForImplicitlyEndingLongLivedReadTransaction()
{
    applySetting([this] { m_throwExceptionsForImplicitlyEndingLongLivedReadTransaction = false; });
}

platform::Exception VeskDatabaseConnection::implicitlyEndingLongLivedReadTransactionException() const
{
    const QString reason =
        QStringLiteral("Database %1 had long-lived read transaction implicitly ended by executing a "
                       "read-write transaction.")
            .arg(describe("VeskDatabaseConnection", this));
    const QVariantMap userInfo{
        {platform::kLocalizedRecoverySuggestionKey,
         QStringLiteral(
             "Connections with long-lived read transactions are generally designed to be read-only "
             "connections. As such, you'll want to use a separate connection for the read-write "
             "transaction. If this is not the case (very, very, very rare) you can disable this "
             "exception using disableExceptionsForImplicitlyEndingLongLivedReadTransaction. Keep in "
             "mind that if you disable these exceptions without understanding why they're enabled by "
             "default then you're inevitably creating a hard-to-reproduce bug and likely a few "
             "crashes too. Don't be lazy. You've been warned.")}};
    return platform::Exception(kVeskDatabaseException, reason, userInfo);
}

QList<platform::Notification> VeskDatabaseConnection::_beginLongLivedReadTransaction()
{
    assert(isOnConnectionQueue());
    // Oldest first: what an earlier start could not hand on (it threw), what waited for the end,
    // what the start catches up to.
    QList<platform::Notification> notifications = std::exchange(m_carriedNotifications, {});
    if (m_longLivedReadTransaction)
        notifications += *_endLongLivedReadTransaction();

    // Set before the start, which then reads the file's snapshot (and so fixes SQLite's).
    m_longLivedReadTransaction = std::make_unique<VeskDatabaseReadTransaction>(this, false);
    bool started = false;
    try {
        started = preReadTransaction(*m_longLivedReadTransaction);
    } catch (...) {
        m_longLivedReadTransaction.reset();
        m_carriedNotifications = notifications + notificationsOf(std::exchange(m_processedChangesets, {}));
        throw;
    }
    if (!started)
        m_longLivedReadTransaction.reset(); // BEGIN failed and is logged: no long-lived read is open
    notifications += notificationsOf(std::exchange(m_processedChangesets, {}));
    return notifications;
}

std::optional<QList<platform::Notification>> VeskDatabaseConnection::_endLongLivedReadTransaction()
{
    assert(isOnConnectionQueue());
    if (!m_longLivedReadTransaction)
        return std::nullopt;
    postReadTransaction(*m_longLivedReadTransaction);
    m_longLivedReadTransaction.reset();
    QList<platform::Notification> notifications = std::exchange(m_carriedNotifications, {});
    const std::vector<ChangesetPtr> pending = std::exchange(m_pendingChangesets, {});
    for (const ChangesetPtr &changeset : pending)
        noteCommittedChanges(changeset);
    notifications += notificationsOf(pending);
    return notifications;
}

// A read-write transaction on a connection that holds a long-lived read transaction: raised
// before anything else happens, or ended with a warning (its notifications are dropped).
void VeskDatabaseConnection::endLongLivedReadTransactionForWriting()
{
    if (!m_longLivedReadTransaction)
        return;
    if (m_throwExceptionsForImplicitlyEndingLongLivedReadTransaction)
        throw implicitlyEndingLongLivedReadTransactionException();
    VESK_CONNECTION_LOG_WARN(
        QStringLiteral("Implicitly ending long-lived read transaction on connection %1, "
                       "database %2")
            .arg(describe("VeskDatabaseConnection", this), describe("VeskDatabase", m_database.get())));
    _endLongLivedReadTransaction();
}

namespace {

// How long a checkpoint waits for a reader's queue before it leaves the reader alone.
constexpr std::chrono::milliseconds kResetWait{50};

// One reset's turn on the connection queue: taken by the queue, or given up by the checkpoint that
// waited too long, whichever comes first.
struct ResetTurn
{
    bool take()
    {
        int expected = 0;
        if (!state.compare_exchange_strong(expected, 1))
            return false;
        started.signal();
        return true;
    }
    bool giveUp()
    {
        int expected = 0;
        return state.compare_exchange_strong(expected, 2);
    }
    std::atomic<int> state{0};
    platform::DispatchSemaphore started;
    platform::DispatchSemaphore done;
};

} // namespace

// On the checkpoint queue, after a checkpoint that copied the whole log: this connection's
// long-lived read is at the newest snapshot, and starting it again lets it read without the log.
void VeskDatabaseConnection::maybeResetLongLivedReadTransaction()
{
    runBoundedTurnOnQueue(&VeskDatabaseConnection::resetLongLivedReadTransaction);
}

// On the checkpoint queue, after a checkpoint that copied the whole log: a SQLite read kept from
// before it still holds a read mark in the log, and the next writer could not start the log over.
// The connection ends it itself; one that reads meanwhile ends it at that read's end.
void VeskDatabaseConnection::maybeEndKeptSqliteReadForCheckpoint()
{
    runBoundedTurnOnQueue(&VeskDatabaseConnection::endKeptSqliteReadFromBeforeCheckpoint);
}

void VeskDatabaseConnection::endKeptSqliteReadFromBeforeCheckpoint()
{
    if (m_sqliteReadKept && m_sqliteReadCheckpoints != m_database->m_fullCheckpoints.load())
        endKeptSqliteRead();
}

void VeskDatabaseConnection::runBoundedTurnOnQueue(void (VeskDatabaseConnection::*step)())
{
    {
        // A read-write transaction of its own is on its way and ends the read anyway.
        std::lock_guard lock(m_lock);
        if (m_pendingReadWriteTransactions > 0)
            return;
    }
    auto turn = std::make_shared<ResetTurn>();
    std::weak_ptr<VeskDatabaseConnection> weak = weak_from_this();
    m_connectionQueue->async([weak, turn, step] {
        if (!turn->take())
            return;
        if (const auto self = weak.lock())
            ((*self).*step)();
        turn->done.signal();
    });
    if (!turn->started.wait(kResetWait) && turn->giveUp())
        return;
    turn->done.wait();
}

// The restart must not move the read: its owner has been told of no commit after the snapshot it
// reads, and reads inside one long-lived read must not change. So the look at the newest snapshot
// and the new read's start are one step against commits: the look counts the restart among the
// lazy readers, whose count a committing writer waits on before its COMMIT, and the look finds the
// read out of date while a writer is past that wait (its COMMIT may be in the file already). A
// writer only waits here; the restart never waits for one.
void VeskDatabaseConnection::resetLongLivedReadTransaction()
{
    if (!m_longLivedReadTransaction)
        return;
    if (m_database->m_longLivedLookProbe)
        m_database->m_longLivedLookProbe();
    bool upToDate = false;
    m_database->m_snapshotQueue->sync([&] {
        // As a lazy read start: never counted in while a writer waits for the count or commits.
        upToDate = m_snapshot == m_database->m_snapshot && !m_database->m_writerWaiting.load() &&
                   !m_database->m_writerCommitting;
        if (upToDate)
            m_database->m_lazyReaders.fetch_add(1);
    });
    if (!upToDate)
        return;
    // Once the new read has read the snapshot row, SQLite's snapshot is fixed.
    VeskScopeExit counted([this] { leaveLazyReaders(); });
    if (m_database->m_longLivedResetProbe)
        m_database->m_longLivedResetProbe();
    // Nothing can be moved over; what the start hands on is kept for the next begin all the same.
    m_carriedNotifications = _beginLongLivedReadTransaction();
}
