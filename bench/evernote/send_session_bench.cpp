// Sending one session of 20 clips (10 texts, 10 images of 500 KB) through the send queue to the fake
// service on loopback, timed from the send to the session's deletion (notebook look-up, reading the
// data files, hashing, ENML conversion, the note template, the request, the answer, deleting rows and
// files), against the raw transfer of a request of the same bytes (the same resources and text) to
// the same route. Target: at most 2x the raw transfer.
#include "EvernoteBenchSupport.h"
#include "FakeEvernoteService.h"
#include "Helpers/TWAnalytics.h"
#include "Models/EvernoteMediaInfoBundler.h"
#include "Models/TWDatabaseManager.h"
#include "Models/TWEvernoteManager.h"
#include "Models/TWSettings.h"
#include "Models/VeskDatabaseInitializer.h"
#include "Models/model/VeskModelManager.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "evernote/NoteRecord.h"
#include "evernote/Session.h"
#include "platform/HttpTransfer.h"

#include "edam/NoteStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using fakeevernote::FakeEvernoteService;
using fakeevernote::Store;
namespace edam = evernote::edam;
using namespace evernotebench;

constexpr int kTexts = 10;
constexpr int kImages = 10;
constexpr int kImageBytes = 500 * 1000;
constexpr int kRounds = 15;

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QString page(const TWClip::List &clips)
{
    QString html = QStringLiteral("<html><body>");
    for (const TWClip::Ptr &clip : clips) {
        if (clip->kind() == TWClipKindImage)
            html += QStringLiteral("<div><img src=\"%1\"></div>")
                        .arg(EvernoteMediaInfoBundler::imageSourceWithClip(*clip));
        else
            html += QStringLiteral("<div><p>%1</p></div>").arg(clip->text().toHtmlEscaped());
    }
    return html + QStringLiteral("</body></html>");
}

struct Fixture
{
    QTemporaryDir dir;
    FakeEvernoteService service{withoutRecording()};
    std::shared_ptr<evernote::Session> session = std::make_shared<evernote::Session>(
        service.config(), std::make_unique<MemoryStore>(service.credentials().toJson()));
    std::unique_ptr<TWSettings> settings =
        std::make_unique<TWSettings>(dir.filePath(QStringLiteral("settings.conf")), QStringLiteral("1"));
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<TWDatabaseManager> layer;
    TWAnalytics analytics;
    std::shared_ptr<TWEvernoteManager> manager;
    std::vector<QByteArray> images;
    QByteArray request; // a createNote call of the same resources and text, as bytes
    int sessions = 0;

    Fixture()
    {
        TWClip::setDataFileDirectoryForTesting(dir.filePath(QStringLiteral("Clip")));
        database = VeskDatabase::create(dir.filePath(QStringLiteral("Tarnwick")));
        database->setRegistrationConnectionLifetime(0);
        VeskDatabaseInitializer::initializeDatabase(*database);
        auto models = std::make_shared<VeskModelManager>();
        models->setDatabase(database);
        VeskModelManager::setSharedManager(models);
        layer = std::make_shared<TWDatabaseManager>(database->newConnection(), settings.get());
        manager = TWEvernoteManager::create(session, layer, *settings);
        manager->setAnalytics(analytics);
        for (int i = 0; i < kImages; ++i)
            images.push_back(randomBytes(kImageBytes, quint32(i + 1)));

        // The raw side: the note the send builds, with its resources made the same way.
        const TWClipSession::Ptr sample = makeSession();
        const TWClip::List clips = layer->itemsWithSession(*sample);
        EvernoteMediaInfoBundler bundler;
        for (const TWClip::Ptr &clip : clips)
            bundler.addMediaWithClip(*clip);
        evernote::NewNote note;
        note.title = QStringLiteral("Session");
        note.content = page(clips);
        note.resources = bundler.takeResources();
        note.sourceApplication = QStringLiteral("Tarnwick");
        auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
        edam::NoteStoreClient client(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(buffer));
        client.send_createNote(service.token(Store::Personal), evernote::makeNoteRecord(note));
        request = QByteArray::fromStdString(buffer->getBufferAsString());
        layer->deleteSession(*sample);
    }
    ~Fixture()
    {
        manager.reset();
        TWClip::fileQueue()->sync([] {});
        const QString path = database->databasePath();
        layer.reset();
        VeskModelManager::setSharedManager(nullptr);
        database.reset();
        while (VeskDatabaseManager::isRegisteredForTesting(path))
            std::this_thread::yield();
    }

    TWClipSession::Ptr makeSession()
    {
        // Web clips of one address join one session.
        const QString url = QStringLiteral("https://example.com/article/%1").arg(++sessions);
        TWClip::Ptr first;
        for (int i = 0; i < kTexts; ++i) {
            const QString text = QStringLiteral("Clip %1: a paragraph of some text the user copied.").arg(i);
            TWClip::Ptr clip = layer->createWebClip(url, QStringLiteral("<p>%1</p>").arg(text), text,
                                                    QStringLiteral("Article"), {}, std::nullopt, {});
            if (!first)
                first = clip;
        }
        TWClipSession::Ptr session = TWClipSession::find(first->sessionId());
        for (int i = 0; i < kImages; ++i)
            layer->createImageClip(images[size_t(i)], {}, QStringLiteral("image/png"), std::nullopt, session);
        session = TWClipSession::find(session->key());
        session->setTitle(QStringLiteral("Session"));
        layer->updateSession(*session, TWClipSessionStateSending);
        return session;
    }

    // From the send to the session's deletion.
    // `cpu`, when given, receives the process time of the send's span.
    double send(double *cpu = nullptr)
    {
        const TWClipSession::Ptr session = makeSession();
        const QString html = page(layer->itemsWithSession(*session));
        const double cpuStart = processCpuMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        QEventLoop loop;
        const QMetaObject::Connection done = QObject::connect(
            manager.get(), &TWEvernoteManager::isSendingChanged, &loop,
            [&](bool sending) {
                if (!sending)
                    loop.quit();
            },
            Qt::QueuedConnection);
        manager->createNoteWithSession(session, html);
        if (manager->isSending())
            loop.exec();
        QObject::disconnect(done);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (cpu)
            *cpu = processCpuMilliseconds() - cpuStart;
        if (TWClipSession::find(session->key())) {
            std::fprintf(stderr, "the send failed\n");
            std::abort();
        }
        return ms;
    }

    double rawTransfer()
    {
        const auto start = std::chrono::steady_clock::now();
        platform::HttpRequest post =
            platform::HttpRequest::post(service.storeUrl(Store::Personal), request, "application/x-thrift");
        post.headers.append({QByteArrayLiteral("Expect"), QByteArray()});
        platform::HttpTransfer transfer(std::move(post));
        const platform::HttpResult result = transfer.perform();
        if (!result.isOk() || result.response.body.isEmpty())
            std::abort();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    evernotebench::dropProxyVariables();
    Fixture fixture;
    fixture.send(); // warms both paths up
    fixture.rawTransfer();
    // Interleaved rounds, so a burst of load on the shared machine hits both sides alike.
    std::vector<double> sends, raws, sendCpu, rawCpu;
    for (int i = 0; i < kRounds; ++i) {
        // Making the session is not part of the send; its processor time is left out by timing
        // the send's own span (the fake server's decoding counts on both sides).
        double cpu = 0;
        sends.push_back(fixture.send(&cpu));
        sendCpu.push_back(cpu);
        cpu = processCpuMilliseconds();
        raws.push_back(fixture.rawTransfer());
        rawCpu.push_back(processCpuMilliseconds() - cpu);
    }
    const double sendMs = median(sends), rawMs = median(raws);
    const double bestSend = *std::min_element(sends.begin(), sends.end());
    const double bestRaw = *std::min_element(raws.begin(), raws.end());
    std::printf("send of a session of %d texts and %d images of %d bytes (%lld request bytes), median of %d "
                "interleaved rounds:\n  send to deletion %.2f ms, raw transfer %.2f ms, ratio %.2f "
                "(best %.2f / %.2f ms, ratio %.2f); target <= 2\n",
                kTexts, kImages, kImageBytes, static_cast<long long>(fixture.request.size()), kRounds, sendMs,
                rawMs, sendMs / rawMs, bestSend, bestRaw, bestSend / bestRaw);
    std::printf("  process CPU per round: send %.2f ms, raw transfer %.2f ms, ratio %.2f\n", median(sendCpu),
                median(rawCpu), median(sendCpu) / median(rawCpu));
    return 0;
}
