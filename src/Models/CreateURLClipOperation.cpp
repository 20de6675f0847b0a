#include "Models/CreateURLClipOperation.h"

#include "Models/TWClipSession.h"
#include "Models/TWDatabaseManager.h"
#include "Models/TWURLClipPageLoader.h"
#include "platform/Logging.h"
#include "platform/Task.h"
#include "webcontent/TWDigest.h"

#include <QMutex>
#include <QRegularExpression>

#include <set>

bool CreateURLClipOperation::isURLString(const QString &text)
{
    // One line that is a whole absolute web address naming a host: any case, a port, an IP address,
    // localhost or an international name. Text around an address, or an address split over lines,
    // stays text. Text a page's copy button can set as well as the user is no danger here: the fetch's
    // rule refuses a local address (a sign-in callback, a router's command) before opening anything,
    // and the clip says why.
    static const QRegularExpression shape(QStringLiteral(R"(\Ahttps?://[^\s/?#]+([/?#]\S*)?\z)"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (!shape.match(text).hasMatch())
        return false;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool CreateURLClipOperation::canHandlePasteboard(const TWPasteboardSnapshot &pasteboard)
{
    if (!pasteboard.url().isEmpty())
        return true;
    // Asked on the main thread: a long text that cannot be an address is not decoded whole. The
    // start read has room for a byte order mark before "https://", which the whole text drops too.
    const QString start = pasteboard.stringPrefix(16);
    return (start.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            start.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
           isURLString(pasteboard.string());
}

QString CreateURLClipOperation::urlStringWithPasteboard(const TWPasteboardSnapshot &pasteboard)
{
    const QUrl url = pasteboard.url();
    return url.isEmpty() ? pasteboard.string() : url.toString(QUrl::FullyEncoded);
}

void CreateURLClipOperation::createClipWithPasteboard(const TWPasteboardSnapshot &pasteboard,
                                                      TWDatabaseManager &, TWLocationManager *locationManager)
{
    createClipWithUrl(urlStringWithPasteboard(pasteboard), currentLocation(locationManager));
}

namespace {

// The placeholders whose page an operation of this process is fetching: another copy of the address
// meanwhile leaves them to it.
class PlaceholdersBeingFetched
{
public:
    static bool claim(const QString &key)
    {
        const QMutexLocker lock(&mutex());
        return keys().insert(key).second;
    }
    static void release(const QString &key)
    {
        const QMutexLocker lock(&mutex());
        keys().erase(key);
    }

private:
    static QMutex &mutex()
    {
        static QMutex shared;
        return shared;
    }
    static std::set<QString> &keys()
    {
        static std::set<QString> shared;
        return shared;
    }
};

// A placeholder still waits for its page when its fetch never ended (the program stopped) or the
// store refused the page (a full disk, which refuses the failure texts too, or leaves the texts that
// say so); a page that failed keeps its placeholder and texts. One whose session is being sent, or
// whose send ended without an answer, belongs to that send: the page would drop the session for a
// new one, which could make a second note.
bool waitsForItsPage(const TWClip &clip)
{
    if (clip.kind() != TWClipKindURL)
        return false;
    const TWClipSession::Ptr session = TWClipSession::find(clip.sessionId());
    if (!session || session->state() == TWClipSessionStateSending ||
        session->state() == TWClipSessionStateFailed)
        return false;
    return (session->errorTitle().isEmpty() && session->errorMessage().isEmpty()) ||
           session->errorMessage() == TWURLClipPageLoader::pageNotStoredTexts().message;
}

} // namespace

TWClip::Ptr CreateURLClipOperation::createClipWithUrl(const QString &urlString,
                                                      const std::optional<TWLocation> &location)
{
    TWDatabaseManager &layer = *databaseManager();
    // A web clip made from an address carries the address's digest, so an address clipped before is
    // skipped here too; a placeholder that still waits for its page gets it now.
    if (const TWClip::Ptr stored = layer.clipWithDigest(MD5HexDigest(urlString))) {
        if (!waitsForItsPage(*stored) || !PlaceholdersBeingFetched::claim(stored->key())) {
            TW_LOG_INFO(QStringLiteral("address already stored: %1 B").arg(urlString.toUtf8().size()));
            return nullptr;
        }
        TW_LOG_INFO(QStringLiteral("address stored without its page: the page is fetched again"));
        fetchAndExtractURLClip(stored);
        PlaceholdersBeingFetched::release(stored->key());
        return stored;
    }
    const TWClip::Ptr placeholder = layer.createURLClip(urlString, location);
    if (!placeholder) {
        reportClipNotStored();
        return nullptr;
    }
    TW_LOG_INFO(QStringLiteral("clip stored: kind=url size=%1 B").arg(urlString.toUtf8().size()));
    postDidCreateClip(placeholder);
    PlaceholdersBeingFetched::claim(placeholder->key());
    fetchAndExtractURLClip(placeholder);
    PlaceholdersBeingFetched::release(placeholder->key());
    return placeholder;
}

QFuture<TWClip::Ptr> CreateURLClipOperation::asyncFetchAndExtractURLClip(const TWClip::Ptr &placeholder)
{
    const std::shared_ptr<TWDatabaseManager> layer = databaseManager();
    const std::weak_ptr<platform::Operation> operation = weak_from_this();
    return TWURLClipPageLoader(*m_fetchManager)
        .pageAsyncWithURLString(placeholder->url())
        .then(QtFuture::Launch::Sync, [layer, placeholder, operation](const TWURLClipPage &page) {
            // No archive: the web clip carries the address's digest, so the address is skipped when
            // it is copied again. The placeholder goes in the same commit, so the address never has
            // two sessions: either the page is stored in place of it, or nothing changed.
            TWClip::Ptr clip = layer->createWebClip(page.url, page.html, page.text, page.title, {},
                                                    placeholder->location(), {}, placeholder);
            if (!clip) {
                // A full disk refuses the failure texts as well: the watcher tells the user instead.
                if (const auto running = std::static_pointer_cast<CreateURLClipOperation>(operation.lock()))
                    running->m_pageNotStored = true;
                throw platform::TaskError(platform::Error(
                    FetcherOperationManager::kErrorDomain, FetcherOperationManager::kErrorCode,
                    {{platform::kLocalizedDescriptionKey, QStringLiteral("unexpected: clip not created")}}));
            }
            TW_LOG_INFO(QStringLiteral("clip stored: kind=web size=%1 B (from an address)")
                            .arg(page.html.toUtf8().size()));
            return clip;
        });
}

void CreateURLClipOperation::fetchAndExtractURLClip(const TWClip::Ptr &placeholder)
{
    const QString sessionId = placeholder->sessionId();
    QFuture<void> done =
        platform::continueWith(asyncFetchAndExtractURLClip(placeholder), platform::TaskExecutor::immediate(),
                               [sessionId, this](const QFuture<TWClip::Ptr> &finished) {
                                   std::optional<TWURLClipPageLoader::FailureTexts> texts =
                                       TWURLClipPageLoader::failureTextsForTask(finished);
                                   if (!texts)
                                       return;
                                   if (m_pageNotStored)
                                       texts = TWURLClipPageLoader::pageNotStoredTexts();
                                   // The message may name the address: it stays on the session, out of the
                                   // log.
                                   TW_LOG_WARN(QStringLiteral("address clip failed: %1").arg(texts->title));
                                   // Read and written in one transaction: an edit the preview stores
                                   // meanwhile stays, and a session deleted meanwhile stays gone.
                                   TWClipSession::transaction([&](VeskDatabaseReadWriteTransaction &t) {
                                       const TWClipSession::Ptr session = TWClipSession::find(sessionId, t);
                                       if (!session) // deleted by the user meanwhile
                                           return;
                                       session->setErrorTitle(texts->title);
                                       session->setErrorMessage(texts->message);
                                       session->saveWithTransaction(t);
                                   });
                               });
    // The steps finish on the HTTP client's threads and the global queue, never on this one, so
    // waiting here cannot hold up the work waited for.
    done.waitForFinished();
    if (m_pageNotStored)
        reportClipNotStored();
}
