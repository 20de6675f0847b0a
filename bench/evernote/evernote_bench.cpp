// A note with a 1 MB image resource created through the client against the fake service on loopback,
// against the raw transfer of the same request bytes to the same route (the server decodes the same
// note and answers the same way on both sides). The difference is the client's own cost: building and
// serialising the call, the transport, the hop to the client's queue and back to the main thread.
#include "../common/BenchSupport.h"
#include "EvernoteBenchSupport.h"
#include "FakeEvernoteService.h"
#include "evernote/NoteRecord.h"
#include "evernote/Session.h"
#include "platform/DispatchQueue.h"
#include "platform/HttpTransfer.h"

#include "edam/NoteStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using fakeevernote::FakeEvernoteService;
using fakeevernote::Store;
namespace edam = evernote::edam;
using namespace evernotebench;

edam::Note noteWithImage()
{
    QByteArray image(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(image.data()), image.size() / 4);
    edam::Data data;
    data.__set_body(image.toStdString());
    data.__set_size(int32_t(image.size()));
    data.__set_bodyHash(QCryptographicHash::hash(image, QCryptographicHash::Md5).toStdString());
    edam::Resource resource;
    resource.__set_data(data);
    resource.__set_mime("image/png");
    evernote::NewNote fields;
    fields.title = QStringLiteral("A clip with an image");
    fields.content =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><en-note><div>text</div><en-media "
                       "type=\"image/png\" hash=\"%1\"/></en-note>")
            .arg(QString::fromLatin1(QByteArray::fromStdString(data.bodyHash).toHex()));
    fields.resources = {resource};
    fields.sourceApplication = QStringLiteral("Tarnwick");
    return evernote::makeNoteRecord(fields);
}

struct Fixture
{
    FakeEvernoteService service{withoutRecording()};
    evernote::Session session{service.config(),
                              std::make_unique<MemoryStore>(service.credentials().toJson())};
    edam::Note note = noteWithImage();
    QByteArray request; // the createNote call the client sends, as bytes
    platform::DispatchQueuePtr worker = platform::DispatchQueue::createConcurrent(QStringLiteral("bench"));

    Fixture()
    {
        auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
        edam::NoteStoreClient client(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(buffer));
        client.send_createNote(service.token(Store::Personal), note);
        request = QByteArray::fromStdString(buffer->getBufferAsString());
    }

    // The note moves into the call, as the note operation hands over the record it built.
    void createThroughClient(edam::Note record)
    {
        QEventLoop loop;
        session.noteStore()->createNote(
            std::move(record), [&](edam::Note) { loop.quit(); },
            [&](const platform::Error &error) {
                std::fprintf(stderr, "createNote failed: %s\n", qPrintable(error.localizedDescription()));
                std::abort();
            });
        loop.exec();
    }

    // The raw transfer with the client's two thread hops: out to a worker, the answer back to main.
    void rawTransferOnAWorker()
    {
        QEventLoop loop;
        worker->async([&] {
            rawTransfer();
            platform::DispatchQueue::main()->async([&] { loop.quit(); });
        });
        loop.exec();
    }
    void rawTransfer()
    {
        platform::HttpRequest post =
            platform::HttpRequest::post(service.storeUrl(Store::Personal), request, "application/x-thrift");
        post.headers.append({QByteArrayLiteral("Expect"), QByteArray()}); // as the client sends it
        platform::HttpTransfer transfer(std::move(post));
        const platform::HttpResult result = transfer.perform();
        if (!result.isOk() || result.response.body.isEmpty())
            std::abort();
    }
};

Fixture *g_fixture = nullptr;

void BM_CreateNoteThroughClient(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        edam::Note record = g_fixture->note;
        state.ResumeTiming();
        g_fixture->createThroughClient(std::move(record));
    }
    state.SetBytesProcessed(state.iterations() * g_fixture->request.size());
}
BENCHMARK(BM_CreateNoteThroughClient)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawTransferOfTheSameRequest(benchmark::State &state)
{
    for (auto _ : state)
        g_fixture->rawTransfer();
    state.SetBytesProcessed(state.iterations() * g_fixture->request.size());
}
BENCHMARK(BM_RawTransferOfTheSameRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RawTransferOnAWorkerAnsweringOnMain(benchmark::State &state)
{
    for (auto _ : state)
        g_fixture->rawTransferOnAWorker();
}
BENCHMARK(BM_RawTransferOnAWorkerAnsweringOnMain)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Timing
{
    double wall = 0; // milliseconds
    double cpu = 0;  // milliseconds of the whole process (client, HTTP layer and fake server alike)
};

template <class Body> Timing measure(Body body)
{
    const double cpuStart = processCpuMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    body();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            processCpuMilliseconds() - cpuStart};
}

// Interleaved rounds, so a burst of load on the shared machine hits both sides alike.
void printSummary()
{
    constexpr int kRounds = 41;
    std::vector<double> client, raw, clientCpu, rawCpu;
    for (int i = 0; i < kRounds; ++i) {
        edam::Note record = g_fixture->note;
        const Timing viaClient = measure([&] { g_fixture->createThroughClient(std::move(record)); });
        const Timing direct = measure([] { g_fixture->rawTransfer(); });
        client.push_back(viaClient.wall);
        clientCpu.push_back(viaClient.cpu);
        raw.push_back(direct.wall);
        rawCpu.push_back(direct.cpu);
    }
    const double clientMs = median(client), rawMs = median(raw);
    const double bestClient = *std::min_element(client.begin(), client.end());
    const double bestRaw = *std::min_element(raw.begin(), raw.end());
    std::printf(
        "createNote with a 1 MB resource (%lld request bytes), median of %d interleaved rounds:\n"
        "  through the client %.2f ms, raw transfer %.2f ms, ratio %.2f (best %.2f / %.2f ms, ratio %.2f); "
        "target <= 1.2\n",
        static_cast<long long>(g_fixture->request.size()), kRounds, clientMs, rawMs, clientMs / rawMs,
        bestClient, bestRaw, bestClient / bestRaw);
    // Processor time does not stretch when other work shares the machine, so it is the steadier figure.
    std::printf("  process CPU per round: through the client %.2f ms, raw transfer %.2f ms, ratio %.2f\n",
                median(clientCpu), median(rawCpu), median(clientCpu) / median(rawCpu));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    evernotebench::dropProxyVariables();
    Fixture fixture;
    g_fixture = &fixture;
    g_fixture->createThroughClient(fixture.note); // warms both paths up
    g_fixture->rawTransfer();

    const int result = benchsupport::runBenchmarks(argc, argv, printSummary);
    g_fixture = nullptr;
    return result;
}
