/*
 * Maps the clip model's loosely typed stored properties onto typed accessors, and manages the
 * lifecycle of the clip's data file. Location and position are kept as QVariant, so an absent
 * value round-trips as an invalid variant; reads check the stored type and log instead of
 * converting. setData writes the file synchronously on the shared serial file queue and records a
 * failure for readyToSave, data() reads the file lazily through dataFilePath, and cleanUp queues
 * removal on the same queue, deferred to the transaction's end when one is open. The folder path
 * and its creation flag are process-wide state behind one mutex.
 */
#include "TWClip.h"

#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/TWClipSession.h"
#include "Models/model/VeskModelManager.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/FileWrite.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

VESK_REGISTER_MODEL_CLASS(TWClip)

namespace {

// One mutex guards both the path and the flag below, so dataFileDirectory never pairs a new path
// with a stale flag.
std::mutex g_directoryMutex;
QString g_dataFileDirectory;
// Set before mkpath is tried, so each folder gets one creation attempt per process, not one per
// call.
bool g_dataFileDirectoryMade = false;

// A file name of our own making: a damaged row must not point cleanUp() at another folder.
bool isPlainFileName(const QString &name)
{
    // Rejects names that would resolve outside the folder once joined by QDir::filePath: "." and
    // ".." name the folder or its parent, and a slash adds components, so "../x.data" fails on the
    // slash.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

TWClip::TWClip() : m_createdAt(QDateTime::currentDateTimeUtc()) {}

std::optional<TWLocation> TWClip::location() const
{
    if (!m_location.isValid())
        return std::nullopt;
    // A stored string or number is not coerced: it is logged and read as absent.
    if (m_location.typeId() != QMetaType::QVariantMap) {
        TW_LOG_ERROR(QStringLiteral("%1: the stored location is not a map").arg(description()));
        return std::nullopt;
    }
    std::optional<TWLocation> location = TWLocation::fromMap(m_location.toMap());
    if (!location)
        TW_LOG_ERROR(QStringLiteral("%1: the stored location has no coordinates").arg(description()));
    return location;
}

void TWClip::setLocation(const std::optional<TWLocation> &location)
{
    // An absent location becomes an invalid QVariant, which location() reads back as nullopt
    // without logging.
    m_location = location ? QVariant(location->toMap()) : QVariant();
}

std::optional<qint64> TWClip::position() const
{
    if (!m_position.isValid())
        return std::nullopt;
    // Int and Double are accepted alongside LongLong and converted by toLongLong, so a stored 3.0
    // reads as 3.
    switch (m_position.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return m_position.toLongLong();
    default:
        TW_LOG_ERROR(QStringLiteral("%1: the stored position is not a number").arg(description()));
        return std::nullopt;
    }
}

void TWClip::setPosition(std::optional<qint64> position)
{
    m_position = position ? QVariant(*position) : QVariant();
}

QByteArray TWClip::data() const
{
    // Only a null array means nothing is held; an empty non-null one is returned as is. A failed
    // read leaves m_data null, so the next call tries the file again.
    if (m_data.isNull()) {
        const QString path = dataFilePath();
        if (path.isNull())
            return {};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        m_data = file.readAll();
    }
    return m_data;
}

bool TWClip::setData(const QByteArray &bytes)
{
    if (bytes.isNull()) {
        m_data = QByteArray();
        m_dataFilename = QString();
        m_dataWriteFailed = false;
        return true;
    }
    // The file name is built from the key, so a keyless clip gets its key here, and the row and
    // its file agree.
    if (key().isNull())
        setKey(newKey());
    m_data = bytes;
    m_dataFilename = key() + QStringLiteral(".data");
    const QString path = dataFilePath();
    bool written = false;
    // Kept only when dataFilePath gives null; then no write is attempted and this text is logged.
    QString failure = QStringLiteral("the key is no file name");
    if (!path.isNull()) {
        // sync blocks until the write has run, so this write is ordered with every other clip
        // write and removal queued before it.
        fileQueue()->sync([&] { written = platform::writeFileAtomically(path, bytes, 0666, &failure); });
    }
    // Set on every non-null call, so a later successful setData clears an earlier failure and lets
    // the clip be saved again.
    m_dataWriteFailed = !written;
    if (m_dataWriteFailed)
        TW_LOG_ERROR(QStringLiteral("failed write data file %1: %2").arg(path, failure));
    return !m_dataWriteFailed;
}

bool TWClip::readyToSave() const
{
    if (m_dataWriteFailed)
        TW_LOG_ERROR(QStringLiteral("%1 not stored: its data file could not be written").arg(description()));
    return !m_dataWriteFailed;
}

QUrl TWClip::dataURL() const
{
    const QString path = dataFilePath();
    return path.isNull() ? QUrl() : QUrl::fromLocalFile(path);
}

QString TWClip::dataFilePath() const
{
    if (m_dataFilename.isNull())
        return {};
    // Checked on each lookup because m_dataFilename can also come from a stored row or
    // setDataFilename, not only from setData.
    if (!isPlainFileName(m_dataFilename)) {
        TW_LOG_ERROR(QStringLiteral("%1: \"%2\" is not a data file name").arg(description(), m_dataFilename));
        return {};
    }
    return QDir(dataFileDirectory()).filePath(m_dataFilename);
}

void TWClip::cleanUp() const
{
    const QString path = dataFilePath();
    if (path.isNull())
        return;
    // A local page's image copies go with its archive.
    const QString copiesKey = m_kind == TWClipKindWeb ? key() : QString();
    // Path and key are captured by value: the block runs later on the queue, possibly after this
    // clip object is gone.
    platform::DispatchBlock remove = [path, copiesKey] {
        QFile file(path);
        // An already missing file is not logged; only a file that stays after remove() counts as a
        // failure.
        if (!file.remove() && file.exists())
            TW_LOG_ERROR(QStringLiteral("failed remove data file %1: %2").arg(path, file.errorString()));
        if (!copiesKey.isEmpty())
            CreateWebClipTempFileOperation::removeTemporaryFilesForClipKey(copiesKey);
    };
    if (!VeskModelManager::transactionForCurrentThread()) {
        fileQueue()->async(std::move(remove));
        return;
    }
    // Inside a model transaction the row that names the file may yet stay (a rollback, a block that
    // throws, a failed commit), and readers of the last commit still see it: the file goes only
    // once the transaction has ended with the row gone.
    whenTransactionEnds([key = key(), collection = collectionName(),
                         remove = std::move(remove)](VeskDatabaseReadTransaction &t) {
        // The read at the transaction's end decides: a rollback that kept the row finds it and
        // leaves the file.
        if (!t.hasObjectForKey(key, collection))
            fileQueue()->async(remove);
    });
}

VeskDatabaseRelationshipEdges TWClip::veskDatabaseRelationshipEdges() const
{
    // A null or empty session id gives no edge, so the relationship rule never removes such a
    // clip.
    if (m_sessionId.isEmpty())
        return {};
    return {VeskDatabaseRelationshipEdge::edgeWithName(
        QStringLiteral("collection"), m_sessionId, TWClipSession::staticCollectionName(),
        DeleteSourceIfDestinationDeleted | DeleteDestinationIfAllSourcesDeleted)};
}

QString TWClip::description() const
{
    return QStringLiteral("<TWClip#%1>").arg(key());
}

QString TWClip::applicationDocumentsDirectory()
{
    return VeskModelManager::applicationDocumentsDirectory();
}

QString TWClip::dataFileDirectory()
{
    std::lock_guard lock(g_directoryMutex);
    // A null path means not yet worked out, or reset to null by the testing setter.
    if (g_dataFileDirectory.isNull())
        g_dataFileDirectory = QDir(applicationDocumentsDirectory()).filePath(QStringLiteral("Clip"));
    if (!g_dataFileDirectoryMade) {
        g_dataFileDirectoryMade = true;
        // Used as if it existed: the writes into it then fail, each with its own error.
        if (!QDir().mkpath(g_dataFileDirectory))
            TW_LOG_ERROR(QStringLiteral("failed create data file directory: %1").arg(g_dataFileDirectory));
    }
    return g_dataFileDirectory;
}

void TWClip::setDataFileDirectoryForTesting(const QString &folder)
{
    std::lock_guard lock(g_directoryMutex);
    g_dataFileDirectory = folder;
    // Clearing the flag makes the next dataFileDirectory call try to create the new folder.
    g_dataFileDirectoryMade = false;
}

platform::DispatchQueuePtr TWClip::fileQueue()
{
    // A function-local static, so the queue is created once, on first use, and the initialisation
    // is thread-safe.
    static const platform::DispatchQueuePtr queue =
        platform::DispatchQueue::createSerial(QStringLiteral("org.tarnwick.Clip.FileQueue"));
    return queue;
}
