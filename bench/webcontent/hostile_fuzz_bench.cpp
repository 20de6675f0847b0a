// A fuzz run of the conversions: random pages built from the pieces that have hurt the parsers
// (stray quotes and "<" inside tags, bogus comments and declarations, references to forbidden
// characters, long names, many attributes, tables and media elements in the wrong places, deep
// nesting) go through ENML conversion and cleaning for a fixed time. Every page must give a result
// well within the per-page limit; the first one that does not is written to a file and ends the run.
// The summary reports the pages done, the slowest page against the median, and the worst time per
// megabyte (pages under 64 KB count as 64 KB), which shows work that grows faster than the page.
//
// TARNWICK_FUZZ_SECONDS sets the length of the run (10 s by default), TARNWICK_FUZZ_SEED the seed;
// with TARNWICK_FUZZ_KEEP set, the page with the worst time per megabyte is written to
// hostile_fuzz_worst_page.html at the end.
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWHTMLCleaner.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::chrono::seconds kPageLimit(10);

const char *const kPieces[] = {
    "<table>",
    "</table>",
    "<tbody>",
    "<tr>",
    "<td>",
    "</td>",
    "<video ",
    "<dd\"",
    "<dd>",
    "</dd>",
    "<p>",
    "</p>",
    "<div>",
    "</div>",
    "<span ",
    "</span>",
    "<li>",
    "<ul>",
    "</ul>",
    "<select><option>",
    "</select>",
    "<form ",
    "</form>",
    "<script>",
    "</script>",
    "<style>",
    "</style>",
    "<svg><a xlink:href=\"",
    "</svg>",
    "<!--",
    "-->",
    "--!>",
    "<!",
    "<?",
    "</",
    "<",
    ">",
    "/>",
    "\"",
    "'",
    "=",
    " ",
    "\n",
    "a",
    "title",
    "href=\"javascript:x()\"",
    "src=",
    "srcset=\"j 1x, javascript:y 2x\"",
    "&#0;",
    "&#1;",
    "&#55357;",
    "&#xFFFE;",
    "&amp",
    "&",
    "&#",
    "</html>",
    "<html>",
    "<body>",
    "</body>",
    "<head>",
    "<title>",
    "<textarea>",
    "<noscript>",
    "<iframe>",
    "<object>",
    "<embed>",
    "<img ",
    "<br>",
    "<a ",
    "</a>",
    "<b>",
    "</b>",
    "<i>",
    "</i>",
    "<font>",
    "<u><em><small>",
    "text ",
    "caf\xc3\xa9 ",
    "\xf0\x9f\x98\x80",
    "<!DOCTYPE html>",
    "<![CDATA[",
    "]]>",
    "<meta charset=\"iso-8859-1\">",
    "<base href=",
};

QString randomPage(QRandomGenerator &random)
{
    QByteArray page;
    const int pieces = random.bounded(1, 400);
    for (int i = 0; i < pieces; ++i) {
        const int roll = random.bounded(100);
        if (roll < 2) {
            // A long run of one piece: deep nesting, many attributes or a long name.
            const char *piece = kPieces[random.bounded(int(std::size(kPieces)))];
            page += QByteArray(piece).repeated(random.bounded(1000, 30000));
        } else if (roll < 4) {
            page += QByteArray(random.bounded(100, 20000), 'n');
        } else {
            page += kPieces[random.bounded(int(std::size(kPieces)))];
        }
    }
    return QString::fromUtf8(page);
}

// Ends the run when a page takes longer than kPageLimit, leaving the page behind.
class Watchdog
{
public:
    Watchdog() : m_thread([this] { watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void starting(const QString &page)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_page = page;
        m_started = std::chrono::steady_clock::now();
        m_busy = true;
        m_changed.notify_all();
    }
    void finished()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy = false;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (!m_busy) {
                m_changed.wait(lock);
                continue;
            }
            const auto deadline = m_started + kPageLimit;
            if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && m_busy &&
                std::chrono::steady_clock::now() >= deadline) {
                QFile out(QStringLiteral("hostile_fuzz_slow_page.html"));
                if (out.open(QIODevice::WriteOnly))
                    out.write(m_page.toUtf8());
                std::fprintf(stderr,
                             "a page took longer than %lld s; written to hostile_fuzz_slow_page.html\n",
                             static_cast<long long>(kPageLimit.count()));
                std::fflush(nullptr);
                std::_Exit(EXIT_FAILURE);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    QString m_page;
    std::chrono::steady_clock::time_point m_started;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

void BM_HostileFuzz(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.webcontent.info=false"));
    const char *secondsText = std::getenv("TARNWICK_FUZZ_SECONDS");
    const char *seedText = std::getenv("TARNWICK_FUZZ_SEED");
    const std::chrono::seconds budget(secondsText ? std::atoi(secondsText) : 10);
    QRandomGenerator random(seedText ? quint32(std::atoll(seedText)) : 20240311u);
    Watchdog watchdog;
    std::vector<double> times;
    qint64 bytes = 0;
    double worstPerMB = 0;
    QString worstPage;
    for (auto _ : state) {
        const auto end = std::chrono::steady_clock::now() + budget;
        while (std::chrono::steady_clock::now() < end) {
            const QString page = randomPage(random);
            watchdog.starting(page);
            const auto start = std::chrono::steady_clock::now();
            const QString enml =
                TWENMLConverter::enmlWithHtml(page, QStringLiteral("http://example.com/"), {});
            const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(page, QStringLiteral("http://example.com/"));
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            times.push_back(ms);
            watchdog.finished();
            const double megabytes = std::max<double>(page.toUtf8().size(), 64 * 1024) / (1024.0 * 1024.0);
            if (ms / megabytes > worstPerMB) {
                worstPerMB = ms / megabytes;
                worstPage = page;
            }
            if (enml.isNull() || xhtml.isNull()) {
                state.SkipWithError("a page gave no result");
                return;
            }
            bytes += page.size();
        }
    }
    std::sort(times.begin(), times.end());
    state.counters["pages"] = double(times.size());
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2];
    state.counters["slowest_ms"] = times.empty() ? 0 : times.back();
    state.counters["slowest_x_median"] =
        times.empty() || times[times.size() / 2] <= 0 ? 0 : times.back() / times[times.size() / 2];
    state.counters["worst_ms_per_MB"] = worstPerMB;
    state.SetBytesProcessed(bytes);
    if (std::getenv("TARNWICK_FUZZ_KEEP")) {
        QFile out(QStringLiteral("hostile_fuzz_worst_page.html"));
        if (out.open(QIODevice::WriteOnly))
            out.write(worstPage.toUtf8());
    }
}

BENCHMARK(BM_HostileFuzz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
