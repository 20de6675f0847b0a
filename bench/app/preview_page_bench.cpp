// Rendering the session page of 50 clips: 20 texts with links, 20 web clips (2 of them local pages
// whose images point at their copies), 5 address placeholders and 5 images. Timed against the
// natural floor, the same clip contents joined into one text (what any page of these clips costs
// without the template), and the contents made alone.
//
// Target: a 50-clip page in at most 20 ms. `--rounds=render:N` or `--rounds=join:N` runs one case N
// times alone, for instruction counts (callgrind).
#include "Models/ClipDataObject.h"
#include "Models/ClipSessionDataObject.h"
#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/PreviewViewTemplate.h"
#include "Models/TWWebArchive.h"

#include "../common/BenchSupport.h"
#include "../common/GeneratedPage.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Clips are split by index: 0 to 19 are text, 20 to 39 web, 40 to 44 address placeholders and 45
// to 49 images.
constexpr int kClips = 50;

// One session and its 50 clips, built once and shared by every case, so no timed round pays for
// building them.
struct Session
{
    QTemporaryDir dir;
    TWClipSession::Ptr session = std::make_shared<TWClipSession>();
    TWClip::List clips;

    Session()
    {
        // Clip data files and image copies are pointed into the temporary folder, so whatever the
        // set-up writes goes away with it.
        TWClip::setDataFileDirectoryForTesting(dir.filePath(QStringLiteral("Clip")));
        CreateWebClipTempFileOperation::setTemporaryDirectoryForTesting(
            dir.filePath(QStringLiteral("images")));
        session->setTitle(QStringLiteral("A week of harbour news"));
        session->setHighlight(QStringLiteral("type:textContent|120$180$1$highlight$"));
        benchsupport::Words words;
        for (int i = 0; i < kClips; ++i) {
            auto clip = std::make_shared<TWClip>();
            // Each text clip puts a full address with a query and a bare www address between two
            // paragraphs, so link finding has work in every text clip.
            if (i < 20) {
                clip->setKind(TWClipKindText);
                clip->setText(words.paragraph(3) +
                              QStringLiteral("\nSee https://news.example/story?id=%1&ref=clip "
                                             "and www.example.org/more.\n")
                                  .arg(i) +
                              words.paragraph(3));
            } else if (i < 40) {
                clip->setKind(TWClipKindWeb);
                QString html;
                for (int p = 0; p < 12; ++p)
                    html += QStringLiteral("<p>%1 <a href=\"https://news.example/%2\">%3</a></p>")
                                .arg(words.paragraph(3))
                                .arg(p)
                                .arg(words.sentence());
                // Every web clip ends with a relative image path.
                html += QStringLiteral("<img src=\"images/photo%1.png\" />").arg(i);
                clip->setHtml(html);
                if (i < 22) {
                    clip->setUrl(QStringLiteral("file:///home/user/saved/page%1.html").arg(i));
                    TWWebArchive archive;
                    archive.mainResource =
                        TWWebResource{html.toUtf8(), clip->url(), QStringLiteral("text/html"), {}, {}};
                    archive.subresources = {
                        {"body{}",
                         QStringLiteral("file:///home/user/saved/style.css"),
                         QStringLiteral("text/css"),
                         {},
                         {}},
                        {QByteArray(4096, 'p'),
                         QStringLiteral("file:///home/user/saved/images/photo%1.png").arg(i),
                         QStringLiteral("image/png"),
                         {},
                         {}}};
                    // The archive's bytes become the clip's data; the other web clips keep only
                    // their HTML and an https address.
                    clip->setData(archive.data());
                } else {
                    clip->setUrl(QStringLiteral("https://news.example/story/%1").arg(i));
                }
            } else if (i < 45) {
                clip->setKind(TWClipKindURL);
                clip->setText(QStringLiteral("https://news.example/pending/%1?from=clipboard&x=1").arg(i));
            } else {
                clip->setKind(TWClipKindImage);
                clip->setDataFilename(clip->key() + QStringLiteral(".data"));
            }
            clips.append(clip);
        }
        // Anything the clips queued on the file queue is waited out here, during set-up, rather
        // than during a timed round.
        TWClip::fileQueue()->sync([] {});
    }
};

Session &session()
{
    // The static is built on the first call. main calls this before any case is registered, so
    // set-up is never timed.
    static Session shared;
    return shared;
}

QString render()
{
    platform::Error error;
    QString page = PreviewViewTemplate::renderWithDataObject(
        *ClipSessionDataObject::dataObjectWithSession(session().session, session().clips), &error);
    // A failed render is reported but still returned as a null page, so a broken template shows up
    // on stderr rather than as a crash.
    if (page.isNull())
        std::fprintf(stderr, "render failed: %s\n", qPrintable(error.localizedDescription()));
    return page;
}

QString contents()
{
    QString all;
    for (const TWClip::Ptr &clip : session().clips)
        all += ClipDataObject(clip).content();
    return all;
}

// The floor: contents made once, then only joined into one text per round.
QString join(const QStringList &made)
{
    return made.join(QLatin1Char('\n'));
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    // The copy is sorted, and the middle element is taken. With the 41 rounds below, that is index
    // 20.
    return times[times.size() / 2];
}

// The three cases are interleaved in each round, so a change in machine load falls on all of them
// alike. The median of each is reported.
void printSummary()
{
    QStringList made;
    for (const TWClip::Ptr &clip : session().clips)
        made.append(ClipDataObject(clip).content());
    std::vector<double> renderTimes, contentTimes, joinTimes;
    // An odd count gives one middle value, so the median is a single measured time.
    for (int round = 0; round < 41; ++round) {
        renderTimes.push_back(benchsupport::secondsOf([] { benchmark::DoNotOptimize(render()); }));
        contentTimes.push_back(benchsupport::secondsOf([] { benchmark::DoNotOptimize(contents()); }));
        joinTimes.push_back(benchsupport::secondsOf([&] { benchmark::DoNotOptimize(join(made)); }));
    }
    const double renderMs = median(renderTimes) * 1e3;
    const double contentMs = median(contentTimes) * 1e3;
    const double joinMs = median(joinTimes) * 1e3;
    // The page size comes from one further, untimed render, and the division truncates: a
    // 100,500-byte page prints as 98 KB.
    std::printf(
        "\n50-clip session page (%lld KB): render %.2f ms (target <= 20 ms), clip contents alone %.2f ms, "
        "joining made contents %.3f ms\n",
        qlonglong(render().toUtf8().size() / 1024), renderMs, contentMs, joinMs);
    std::printf("render / contents %.2fx, render / join %.1fx\n", renderMs / contentMs, renderMs / joinMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The contents are made before the cases are registered, so the join case times only the
    // joining.
    QStringList made; // the floor's contents, made once
    for (const TWClip::Ptr &clip : session().clips)
        made.append(ClipDataObject(clip).content());
    benchsupport::registerRepeated("render", [] {
        benchmark::DoNotOptimize(render());
    })->Unit(benchmark::kMillisecond);
    benchsupport::registerRepeated("contents", [] {
        benchmark::DoNotOptimize(contents());
    })->Unit(benchmark::kMillisecond);
    benchsupport::registerRepeated("join", [&made] {
        benchmark::DoNotOptimize(join(made));
    })->Unit(benchmark::kMillisecond);
    return benchsupport::benchMain(
        argc, argv,
        [&made](const char *argument) {
            std::string name;
            int rounds = 0;
            // Only render and join are accepted here; the contents case has no alone-run, and a
            // bad argument ends the program with 2.
            if (!benchsupport::parseRounds(argument, {"render", "join"}, &name, &rounds))
                return 2;
            // Each round's result goes through DoNotOptimize, so the work is not dropped when the
            // value is unused.
            for (int r = 0; r < rounds; ++r)
                benchmark::DoNotOptimize(name == "render" ? render() : join(made));
            return 0;
        },
        printSummary);
}
