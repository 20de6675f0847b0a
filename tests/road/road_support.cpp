/*
 * Drives the real program end to end under X for the road tests, and provides the helpers those
 * tests share. A Road owns a fake note service, a local HTTP server that acts as the program's
 * proxy, a window manager, a window standing for another program, and the program's own child
 * process. The constructor must run before startProgram, because it starts the window manager and
 * the servers that the program's environment points at. Tests read the widget list the program
 * writes as JSON to a dump file, polling it through waitUntil, waitFor and waitForSettled. Input
 * goes through xdotool, copies through xclip or a clipboard-owner helper, and screenshots through
 * the import tool. walk runs named steps in order, taking a screenshot after each and stopping
 * after the first failure; signIn and closeAndExpectACleanEnd are shared walks built on the same
 * helpers.
 */
#include "RoadTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcessEnvironment>
#include <QSet>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <utility>

namespace roadtest {

namespace edam = evernote::edam;

namespace {

// The fake service's defaults: the program reads its consumer key and secret from the environment.
const QString kConsumerKey = QStringLiteral("tarnwick-0000");
const QString kConsumerSecret = QStringLiteral("0123456789abcdef");
// Where the walk's page is, as the program is told of it (through its proxy, the pages' server).
constexpr const char *kPageOrigin = "http://walk-by-the-river.test";
// Requests to this origin are counted and then held open without an answer (see the pages' server
// in the constructor), so the program sees a picture that never arrives.
constexpr const char *kSlowPictureOrigin = "http://photos-that-never-come.test";

// The base folder comes from a compile-time definition; each Road may put its pictures in a
// subfolder of it.
QString screenshotFolder()
{
    return QStringLiteral(TARNWICK_SCREENSHOT_DIR);
}

// Builds a 120x80 PNG in memory, a filled background with an 80x40 rectangle of a second colour at
// (20,20). It is served as /picture.png so the article has a real image to load.
QByteArray pictureBytes()
{
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(QColor(0x2e, 0x7d, 0x32));
    // The temporary QPainter is destroyed at the end of this statement, so painting is finished
    // before the image is saved.
    QPainter(&image).fillRect(QRect(20, 20, 80, 40), QColor(0xff, 0xc1, 0x07));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Only class, rectangle and text are compared. A widget that merely gained focus or became
// disabled still counts as the same one.
bool sameWidget(const Widget &a, const Widget &b)
{
    return a.className == b.className && a.rect == b.rect && a.text == b.text;
}

// Each predicate captures its arguments by value, so it stays usable after the caller's strings
// are gone.
WidgetTest ofClass(const QString &className)
{
    return [className](const Widget &widget) { return widget.className == className; };
}

WidgetTest withText(const QString &text)
{
    return [text](const Widget &widget) { return widget.text == text; };
}

WidgetTest ofClassWithText(const QString &className, const QString &text)
{
    return [className, text](const Widget &widget) {
        return widget.className == className && widget.text == text;
    };
}

bool isWebView(const Widget &widget)
{
    return widget.className == QLatin1String("QWebEngineView") ||
           widget.className == QLatin1String("PreviewWebView");
}

bool isSessionCell(const Widget &widget)
{
    return widget.className == QLatin1String("ClipSessionViewCell");
}

bool isTitleField(const Widget &widget)
{
    return widget.className == QLatin1String("QLineEdit") && widget.accessibleName == QLatin1String("Title");
}

// Matches a line edit or tag input whose centre lies inside the given field. With no field, area
// is a null QRect, which contains no point, so the predicate matches nothing.
WidgetTest tagInputIn(const std::optional<Widget> &field)
{
    const QRect area = field ? field->rect : QRect();
    return [area](const Widget &w) {
        return (w.className == QLatin1String("QLineEdit") || w.className == QLatin1String("TWTagInputField")) &&
               area.contains(w.rect.center());
    };
}

// Tags come from both of the note's lists: names given directly come first, then the account's
// tags whose guid the note holds, in account order. A tag given both ways appears twice, and a
// guid with no matching account tag is dropped.
QStringList noteTags(const fakeevernote::Account &account, const edam::Note &note)
{
    QStringList tags;
    for (const std::string &name : note.tagNames)
        tags << QString::fromStdString(name);
    for (const edam::Tag &tag : account.tags) {
        if (std::find(note.tagGuids.begin(), note.tagGuids.end(), tag.guid) != note.tagGuids.end())
            tags << QString::fromStdString(tag.name);
    }
    return tags;
}

// Returns the first exact name match as a pointer into account.notebooks. It is valid only while
// that vector is left unchanged, and is nullptr when no notebook has the name.
const edam::Notebook *notebookNamed(const fakeevernote::Account &account, const QString &name)
{
    for (const edam::Notebook &notebook : account.notebooks) {
        if (QString::fromStdString(notebook.name) == name)
            return &notebook;
    }
    return nullptr;
}

// Counts pixels whose grey level is below 100 of 255. signIn uses this to tell a page that has
// drawn its text from a blank one. Every pixel is read, so the cost grows with the area.
int darkPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 100)
                ++count;
        }
    }
    return count;
}

// ---- child processes ----------------------------------------------------------------------------

ChildProcess::~ChildProcess()
{
    // Stopping in the destructor ends the child even when a test returns early.
    stop();
}

void ChildProcess::start(const QString &program, const QStringList &arguments,
                         const QProcessEnvironment &environment)
{
    m_process.setProcessEnvironment(environment);
    // Merging stderr into stdout gives one interleaved stream, so output() shows messages in the
    // order the child wrote them.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before exec: the kernel sends it SIGKILL when its parent dies, so a
    // crashed test leaves no stray program or window manager behind.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(program, arguments);
    // EXPECT rather than ASSERT: a failed start is recorded, but the caller goes on.
    EXPECT_TRUE(m_process.waitForStarted(30000)) << program.toStdString();
}

void ChildProcess::stop()
{
    // A process that has ended or never started is left alone, so stop after an explicit stop, or
    // in the destructor, does nothing.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM comes first so the child can exit normally; only after 10 s is it killed, with 5 s
    // more to reap it.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Everything read so far is kept in m_output, so later calls still see earlier text. Only the last
// `bytes` bytes are decoded, and the cut is made by bytes.
QString ChildProcess::output(qsizetype bytes)
{
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output.right(bytes));
}

QByteArray ChildProcess::allOutput()
{
    m_output += m_process.readAll();
    return m_output;
}

// Returns nullopt both on timeout and on an abnormal exit such as a crash. The remaining output is
// read before the status check, so allOutput holds the last text even after a crash.
std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(int(timeout.count())))
        return std::nullopt;
    m_output += m_process.readAll();
    if (m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

// ---- the road -----------------------------------------------------------------------------------

Road::Road() : Road(QString()) {}

// The service options are built by a lambda called on the spot. callObserver appends each call
// line under m_linesMutex, the same lock oauthStepSeen takes to read the list.
Road::Road(const QString &screenshotSubfolder)
    : m_service([this] {
          fakeevernote::FakeEvernoteService::Options options;
          options.consumerKey = kConsumerKey;
          options.consumerSecret = kConsumerSecret;
          options.callObserver = [this](const std::string &line) {
              std::lock_guard lock(m_linesMutex);
              m_oauthLines.push_back(line);
          };
          return options;
      }()),
      m_picture(pictureBytes()),
      m_screenshotFolder(screenshotSubfolder.isEmpty()
                             ? screenshotFolder()
                             : QDir(screenshotFolder()).filePath(screenshotSubfolder))
{
    m_service.answerAsAccount();
    // The picture, the article and the counter's handle are captured by copy, so the handler reads
    // none of this Road's members from the server's threads.
    const QByteArray picture = m_picture;
    const QByteArray article =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>A walk by the river</title></head><body>"
        "<article><h1>A walk by the river</h1>"
        "<p>The path follows the water for three miles, past the old mill and the lock keeper's cottage, "
        "and comes back through the beech wood on the far bank.</p>"
        "<p><img src=\"/picture.png\" width=\"120\" height=\"80\" alt=\"The mill\"></p>"
        "<p>In spring the banks are full of wild garlic; in autumn the wood turns copper and gold, and "
        "the walk takes an hour longer than the map says because everyone stops to look.</p>"
        "<p>Bring boots: the meadow by the weir floods after rain, and the stepping stones are slippery."
        "</p></article></body></html>";
    // Served concurrently, so a held-open slow-picture request does not block the page or its
    // picture.
    m_pages = std::make_unique<testsupport::TestHttpServer>(
        [picture, article,
         slowAsked = m_slowPictureRequests](testsupport::TestHttpServer::Exchange &exchange) {
            // Asked as the program's proxy, the target is the whole address.
            QByteArray target = exchange.request().target;
            // The counter is raised before the wait, so a test can see the request arrive while it
            // is still held.
            if (target.startsWith(kSlowPictureOrigin)) {
                // Taken and never answered, until the program gives up or ends.
                ++*slowAsked;
                // Held until the program closes the connection, or for at most 120 s.
                exchange.waitForClientClose(std::chrono::seconds(120));
                return;
            }
            if (target.startsWith(kPageOrigin))
                target.remove(0, qsizetype(std::strlen(kPageOrigin)));
            // Only the picture and the article exist; every other path gets a 404.
            if (target == "/picture.png")
                exchange.respond(200, "image/png", picture);
            else if (target == "/article.html")
                exchange.respond(200, "text/html; charset=utf-8", article);
            else
                exchange.respond(404, "text/plain", "no such page");
        },
        testsupport::TestHttpServer::Serving::Concurrently);

    // mkpath also creates any missing parent folders.
    QDir().mkpath(m_screenshotFolder);
    // Last run's pictures go; the pictures of this run's earlier tests in the same folder stay.
    static QSet<QString> cleared;
    if (!cleared.contains(m_screenshotFolder)) {
        cleared.insert(m_screenshotFolder);
        for (const QString &old : QDir(m_screenshotFolder).entryList({QStringLiteral("*.png")}, QDir::Files))
            QFile::remove(QDir(m_screenshotFolder).filePath(old));
    }

    // A window manager, so activation and focus are as on a desktop.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The temporary home keeps the window manager from reading the real user's configuration.
    environment.insert(QStringLiteral("HOME"), m_home.path());
    m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, environment);
    // A running EWMH window manager sets _NET_SUPPORTING_WM_CHECK on the root window. xprop prints
    // a "window id" for it only once the manager is up, so this waits for that, for up to 30 s.
    EXPECT_TRUE(waitUntil(
        [&] {
            QByteArray out;
            return run(QStringLiteral("xprop"),
                       {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, &out) &&
                   out.contains("window id");
        },
        std::chrono::seconds(30)))
        << "openbox did not start: " << m_windowManager.output().toStdString();

    // Another program's window, on the right of the screen where the program's window never is.
    m_otherWindow.setWindowTitle(QStringLiteral("Another program"));
    // Placed at x 800 to 1200, with its centre near (1000, 350), which is where clickOtherWindow
    // aims.
    m_otherWindow.setGeometry(800, 200, 400, 300);
    m_otherWindow.show();
}

Road::~Road()
{
    // The program is stopped first, then the clipboard helper, then the window manager. The
    // servers and the service go later, with the members.
    m_program.stop();
    m_clipboardOwner.stop();
    m_windowManager.stop();
}

QString Road::dataFolder() const
{
    // Matches the XDG_DATA_HOME that startProgram gives the program.
    return m_home.path() + QStringLiteral("/.local/share");
}

QString Road::pageAddress() const
{
    return QString::fromLatin1(kPageOrigin) + QStringLiteral("/article.html");
}

QString Road::slowPictureAddress() const
{
    return QString::fromLatin1(kSlowPictureOrigin) + QStringLiteral("/lighthouse.jpg");
}

// Needs an exact whole-line match. Lines pile up over the Road's life, so a step once seen stays
// seen, even across restarts of the program.
bool Road::oauthStepSeen(const std::string &line) const
{
    std::lock_guard lock(m_linesMutex);
    return std::find(m_oauthLines.begin(), m_oauthLines.end(), line) != m_oauthLines.end();
}

void Road::startProgram()
{
    const QString home = m_home.path();
    // Creates the XDG folders in the temporary home before the program looks for them.
    for (const char *folder : {".config", ".cache", ".local/share", "runtime"})
        QDir(home).mkpath(QString::fromLatin1(folder));
    // setPermissions replaces all bits, leaving the runtime folder as 0700 (owner only), the mode
    // an XDG runtime folder is expected to have.
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        // The inner scope destroys QSettings here, which writes the file before the program starts
        // and reads it.
        QSettings settings(home + QStringLiteral("/.config/Tarnwick/Tarnwick.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("EvernoteServiceHost"), m_service.baseUrl().toString());
    }
    // Removing the dump makes widgets() empty until the new program writes its first dump.
    m_dumpPath = home + QStringLiteral("/widgets.json");
    // A program started again shows nothing of the last one's window.
    QFile::remove(m_dumpPath);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The bus address names a socket in the temporary home that nothing here creates, so the
    // program cannot reach the desktop's session bus.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
    environment.insert(QStringLiteral("TARNWICK_EVERNOTE_CONSUMER_KEY"), kConsumerKey);
    environment.insert(QStringLiteral("TARNWICK_EVERNOTE_CONSUMER_SECRET"), kConsumerSecret);
    environment.insert(QStringLiteral("TARNWICK_TEST_WIDGET_DUMP"), m_dumpPath);
    // Whatever a copy names, nothing outside this machine is reached: the pages' server is the
    // program's proxy (it answers the walk's page, and "no such page" to anything else). A copied
    // address never leads the program itself to this computer, so the page has a name of its own.
    for (const char *name : {"http_proxy", "HTTP_PROXY"})
        environment.insert(QString::fromLatin1(name), m_pages->url(QString()).toString());
    // HTTPS goes to a fixed local address rather than any real proxy.
    for (const char *name : {"https_proxy", "HTTPS_PROXY"})
        environment.insert(QString::fromLatin1(name), QStringLiteral("http://127.0.0.1:9"));
    // Loopback addresses bypass the proxy, so the program reaches the local servers directly.
    for (const char *name : {"no_proxy", "NO_PROXY"})
        environment.insert(QString::fromLatin1(name), QStringLiteral("127.0.0.1,localhost"));
    // The web engine's own processes and the program's exit leak by design; a crash still reports.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=0:new_delete_type_mismatch=0:abort_on_error=0"));
    // Variables a test set are applied last and override anything above with the same name.
    for (auto it = m_programVariables.cbegin(); it != m_programVariables.cend(); ++it)
        environment.insert(it.key(), it.value());
    // Saved so that startProgramAgain starts a second instance with exactly this environment.
    m_programEnvironment = environment;
    m_program.start(QStringLiteral(TARNWICK_EXECUTABLE), {}, environment);
    // ASSERT here returns only from this helper; a caller that must stop on failure has to check
    // for a fatal failure itself.
    ASSERT_TRUE(findProgramWindow()) << "no window: " << m_program.output().toStdString();
}

bool Road::findProgramWindow(std::chrono::milliseconds timeout)
{
    // The visible main window of the program's process (its title is the program's name alone; a
    // question it asks at start is a window of its own beside it).
    return waitUntil(
        [&] {
            QByteArray out;
            // run() is false whenever xdotool exits non-zero, as when the search finds nothing, so
            // the poll simply tries again.
            if (!run(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--pid"), QString::number(m_program.pid()), QStringLiteral("--name"),
                      QStringLiteral("^Tarnwick$")},
                     &out))
                return false;
            // When several windows match, the first line is taken; split always yields at least
            // one element, so value(0) is never out of range.
            m_programWindowId = QString::fromLatin1(out.trimmed().split('\n').value(0));
            return !m_programWindowId.isEmpty();
        },
        timeout);
}

void Road::destroyProgramWindowFromOutside()
{
    // Destroys the window through X instead of asking the program to close it.
    EXPECT_TRUE(run(QStringLiteral("xdotool"), {QStringLiteral("windowclose"), m_programWindowId}));
}

std::optional<int> Road::startProgramAgain(QByteArray *output)
{
    return startProgramAgain(QStringList(), output);
}

// The second instance runs with the first one's environment, for up to 120 s. Its output is copied
// out even on timeout or crash, and its ChildProcess stops it on leaving if it is still running.
std::optional<int> Road::startProgramAgain(const QStringList &arguments, QByteArray *output)
{
    ChildProcess again;
    again.start(QStringLiteral(TARNWICK_EXECUTABLE), arguments, m_programEnvironment);
    const std::optional<int> status = again.waitForExit(std::chrono::seconds(120));
    if (output)
        *output = again.allOutput();
    return status;
}

QString Road::dump() const
{
    QFile file(m_dumpPath);
    // Returns the raw dump text, or an empty string while the file does not exist.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Parses the dump on every call. A missing file or JSON that is not an array gives an empty list,
// and missing coordinates read as 0.
Widgets Road::widgets() const
{
    Widgets widgets;
    QFile file(m_dumpPath);
    if (!file.open(QIODevice::ReadOnly))
        return widgets;
    const QJsonArray list = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue &value : list) {
        const QJsonObject object = value.toObject();
        Widget widget;
        widget.className = object.value(QLatin1String("class")).toString();
        widget.name = object.value(QLatin1String("name")).toString();
        widget.accessibleName = object.value(QLatin1String("accessible")).toString();
        widget.text = object.value(QLatin1String("text")).toString();
        widget.toolTip = object.value(QLatin1String("tip")).toString();
        widget.title = object.value(QLatin1String("title")).toString();
        // enabled and exposed default to true when the key is absent; the other flags default to
        // false.
        widget.enabled = object.value(QLatin1String("enabled")).toBool(true);
        widget.focus = object.value(QLatin1String("focus")).toBool();
        widget.exposed = object.value(QLatin1String("exposed")).toBool(true);
        widget.active = object.value(QLatin1String("active")).toBool();
        // Only windows carry an "active" key, so the key's presence marks a window whatever its
        // value.
        widget.isWindow = object.contains(QLatin1String("active"));
        widget.moving = object.value(QLatin1String("moving")).toBool();
        widget.applicationActive = object.value(QLatin1String("applicationActive")).toBool();
        widget.rect =
            QRect(object.value(QLatin1String("x")).toInt(), object.value(QLatin1String("y")).toInt(),
                  object.value(QLatin1String("w")).toInt(), object.value(QLatin1String("h")).toInt());
        widgets.push_back(widget);
    }
    return widgets;
}

// Rereads the dump and returns the first match in dump order.
std::optional<Widget> Road::find(const WidgetTest &test) const
{
    for (const Widget &widget : widgets()) {
        if (test(widget))
            return widget;
    }
    return std::nullopt;
}

std::vector<Widget> Road::findAll(const WidgetTest &test) const
{
    std::vector<Widget> found;
    for (const Widget &widget : widgets()) {
        if (test(widget))
            found.push_back(widget);
    }
    return found;
}

// On timeout this records a non-fatal failure with the window's description and the last 3000
// bytes of output, and still returns nullopt, so callers must check.
std::optional<Widget> Road::waitFor(const WidgetTest &test, const QString &what,
                                    std::chrono::milliseconds timeout)
{
    std::optional<Widget> found;
    // The assignment inside the lambda keeps the last result, which is returned.
    waitUntil([&] { return (found = find(test)).has_value(); }, timeout);
    EXPECT_TRUE(found.has_value()) << "not shown: " << what.toStdString() << "\nthe window shows:\n"
                                   << describe().toStdString() << "\nthe program said:\n"
                                   << m_program.output(3000).toStdString();
    return found;
}

bool Road::isMoving() const
{
    const Widgets all = widgets();
    return std::any_of(all.begin(), all.end(), [](const Widget &widget) { return widget.moving; });
}

// Returns a widget only after its rectangle has stayed the same for 600 ms while nothing was
// moving. For example, with rect A seen at 0, 0.3 and 0.6 s, it returns at about 0.6 s. Had rect B
// appeared at 0.4 s, the timer would restart from there.
std::optional<Widget> Road::waitForSettled(const std::function<std::optional<Widget>()> &find,
                                           const QString &what, std::chrono::milliseconds timeout)
{
    // Longer than two of the dump's writes: a place that is still changing shows a new one by then.
    constexpr std::chrono::milliseconds kStill(600);
    std::optional<Widget> seen;
    QElapsedTimer seenFor;
    const bool settled = waitUntil(
        [&] {
            // While any widget reports moving, the widget counts as not found, which restarts the
            // stillness timer.
            const std::optional<Widget> found = isMoving() ? std::nullopt : find();
            if (!found || !seen || found->rect != seen->rect) {
                seen = found;
                seenFor.start();
                return false;
            }
            seen = found;
            // Reached only when the rectangle matches the previous look, so only the elapsed time
            // decides.
            return seenFor.elapsed() >= kStill.count();
        },
        timeout);
    EXPECT_TRUE(settled) << "not shown, or never still: " << what.toStdString() << "\nthe window shows:\n"
                         << describe().toStdString() << "\nthe program said:\n"
                         << m_program.output(3000).toStdString();
    // On timeout, nullopt is returned even if a widget was seen last.
    return settled ? seen : std::nullopt;
}

std::optional<Widget> Road::waitForSettled(const WidgetTest &test, const QString &what,
                                           std::chrono::milliseconds timeout)
{
    return waitForSettled([&] { return find(test); }, what, timeout);
}

// Sleeps 40 ms before each call of done, so even a condition that already holds is first checked
// after 40 ms.
bool Road::waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    // The dump is written a few times a second: looking more often only costs the machine.
    return testsupport::waitFor(
        [&] {
            QThread::msleep(40);
            return done();
        },
        timeout);
}

QString Road::describe() const
{
    // Widgets with no text, accessible name, tooltip or title are left out. Each line gives the
    // class, up to 60 characters of text, [name], (tip), position, size and " disabled".
    QStringList lines;
    for (const Widget &widget : widgets()) {
        if (widget.text.isEmpty() && widget.accessibleName.isEmpty() && widget.toolTip.isEmpty() &&
            widget.title.isEmpty())
            continue;
        lines << QStringLiteral("  %1 \"%2\" %3 %4 %5,%6 %7x%8%9")
                     .arg(widget.className, widget.text.left(60),
                          widget.accessibleName.isEmpty() ? QString()
                                                          : QStringLiteral("[%1]").arg(widget.accessibleName),
                          widget.toolTip.isEmpty() ? QString() : QStringLiteral("(%1)").arg(widget.toolTip),
                          QString::number(widget.rect.x()), QString::number(widget.rect.y()),
                          QString::number(widget.rect.width()), QString::number(widget.rect.height()),
                          widget.enabled ? QString() : QStringLiteral(" disabled"));
    }
    return lines.join(QLatin1Char('\n'));
}

size_t Road::sessionCount() const
{
    // Each call rereads the dump.
    return findAll(isSessionCell).size();
}

// Returns the text of tag cells and labels whose centre lies inside the first tag field, in dump
// order. The list is empty when no tag field is shown.
std::vector<QString> Road::tagsShown() const
{
    std::vector<QString> tags;
    // The tag cells: labels inside the tag field (the input is a line edit).
    const std::optional<Widget> field = find(ofClass(QStringLiteral("TWTagField")));
    if (!field)
        return tags;
    for (const Widget &cell : findAll([&](const Widget &w) {
             return field->rect.contains(w.rect.center()) &&
                    (w.className == QLatin1String("TWTagCell") || w.className == QLatin1String("QLabel"));
         }))
        tags.push_back(cell.text);
    return tags;
}

bool Road::showsTag(const QString &tag) const
{
    const std::vector<QString> tags = tagsShown();
    // Exact text match against one fresh read of the dump.
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

bool Road::waitForSessions(size_t count, std::chrono::milliseconds timeout)
{
    // Waits for exactly this count; a count that passes the target keeps waiting until the
    // timeout.
    const bool reached = waitUntil([&] { return sessionCount() == count; }, timeout);
    EXPECT_TRUE(reached) << "sessions shown: " << sessionCount() << ", expected " << count << "\n"
                         << describe().toStdString();
    return reached;
}

// Looks at each widget whose text contains the given text, in dump order, and returns the first
// session cell that holds that widget's centre. A match outside every cell is skipped, and a cell
// whose own text matches can return itself.
std::optional<Widget> Road::cellShowing(const QString &text) const
{
    const std::vector<Widget> cells = findAll(isSessionCell);
    for (const Widget &label : findAll([&](const Widget &w) { return w.text.contains(text); })) {
        for (const Widget &cell : cells) {
            if (cell.rect.contains(label.rect.center()))
                return cell;
        }
    }
    return std::nullopt;
}

// ---- input --------------------------------------------------------------------------------------

bool Road::run(const QString &program, const QStringList &arguments, QByteArray *output,
               const QByteArray &input)
{
    // Succeeds only on a normal exit with code 0. It allows 10 s to start and 30 s to finish,
    // killing the tool on timeout. Only standard output is handed back.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return false;
    if (!input.isEmpty())
        process.write(input);
    // The write channel is closed even with no input, so a tool that reads stdin sees its end
    // instead of waiting.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void Road::activateProgram()
{
    // Not `--sync`: with a question of the program's open, the window manager makes the question
    // active rather than the window asked for, and xdotool would wait out its own 15 s for it. The
    // program's report that one of its windows is active is what the keys need.
    EXPECT_TRUE(run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), m_programWindowId}));
    // Waits for the program's own dump to report an active window, not for xdotool.
    EXPECT_TRUE(waitUntil([&] { return programIsActive(); })) << "the program's window did not become active";
}

void Road::activateOtherWindowAlone()
{
    // Here `--sync` waits for the other window; it belongs to this test process, so Qt's
    // isActiveWindow can confirm it directly.
    EXPECT_TRUE(run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                                QString::number(m_otherWindow.winId())}));
    EXPECT_TRUE(testsupport::waitFor([&] { return m_otherWindow.isActiveWindow(); }))
        << "the other window did not become active";
}

void Road::clickOtherWindow()
{
    // Clicks the centre of the other window's rectangle in global coordinates.
    click(QRect(m_otherWindow.mapToGlobal(QPoint(0, 0)), m_otherWindow.size()).center());
    EXPECT_TRUE(testsupport::waitFor([&] { return m_otherWindow.isActiveWindow(); }))
        << "the other window did not become active";
}

void Road::activateOtherWindow()
{
    activateOtherWindowAlone();
    // Both conditions are needed: the other window is active, and the program no longer reports
    // itself active. A failure message shows the dump and the program's output.
    EXPECT_TRUE(waitUntil([&] { return !programIsActive(); }))
        << "the program's window is still active: " << dump().toStdString() << "\n"
        << programOutput().toStdString();
}

bool Road::otherWindowIsActive()
{
    // xdotool prints window ids in decimal, so the Qt id is turned into a decimal string to
    // compare.
    return activeWindowId() == QString::number(qulonglong(m_otherWindow.winId()));
}

bool Road::programIsActive() const
{
    // The last dump of a program that has ended still names its window.
    if (!programRunning())
        return false;
    // Any widget reporting active in the dump counts.
    for (const Widget &widget : widgets()) {
        if (widget.active)
            return true;
    }
    return false;
}

QString Road::focusedWindowId()
{
    QByteArray out;
    // An empty string means xdotool failed.
    return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}, &out)
               ? QString::fromLatin1(out.trimmed())
               : QString();
}

QString Road::activeWindowId()
{
    QByteArray out;
    return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}, &out)
               ? QString::fromLatin1(out.trimmed())
               : QString();
}

bool Road::programApplicationIsActive() const
{
    const Widgets shown = widgets();
    return std::any_of(shown.begin(), shown.end(),
                       [](const Widget &widget) { return widget.applicationActive; });
}

void Road::pauseProgram()
{
    // SIGSTOP freezes the program, which then neither answers X nor rewrites its dump until
    // continueProgram.
    ASSERT_EQ(::kill(pid_t(m_program.pid()), SIGSTOP), 0);
}

void Road::continueProgram()
{
    ASSERT_EQ(::kill(pid_t(m_program.pid()), SIGCONT), 0);
}

QStringList Road::pointerTo(QPoint point)
{
    // `mousemove --sync` waits for the pointer to leave where it is; already at `point` it never
    // does, and xdotool gives up only after some 15 s (a second click on the same button).
    QByteArray out;
    // Lines are compared whole, so "X=1000" does not match a target x of 100.
    if (run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")},
            &out)) {
        const QList<QByteArray> lines = out.split('\n');
        // The pointer is already at the target, so empty arguments are returned and the caller's
        // click runs alone.
        if (lines.contains("X=" + QByteArray::number(point.x())) &&
            lines.contains("Y=" + QByteArray::number(point.y())))
            return {};
    }
    // These arguments come before the caller's own, for example "mousemove --sync 100 200 click
    // 1".
    return {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()),
            QString::number(point.y())};
}

void Road::click(QPoint point)
{
    // m_mouseEvents counts each pointer action this Road makes.
    ++m_mouseEvents;
    EXPECT_TRUE(
        run(QStringLiteral("xdotool"), pointerTo(point) << QStringLiteral("click") << QStringLiteral("1")));
}

void Road::doubleClick(QPoint point)
{
    ++m_mouseEvents;
    EXPECT_TRUE(run(QStringLiteral("xdotool"), pointerTo(point)
                                                   << QStringLiteral("click") << QStringLiteral("--repeat")
                                                   << QStringLiteral("2") << QStringLiteral("1")));
}

void Road::scroll(QPoint point, int clicks)
{
    ++m_mouseEvents;
    // In X, buttons 4 and 5 are the wheel up and down: a positive count scrolls down that many
    // notches, a negative one scrolls up.
    EXPECT_TRUE(run(QStringLiteral("xdotool"),
                    pointerTo(point) << QStringLiteral("click") << QStringLiteral("--repeat")
                                     << QString::number(std::abs(clicks))
                                     << (clicks > 0 ? QStringLiteral("5") : QStringLiteral("4"))));
}

void Road::type(const QString &text)
{
    // 40 ms between typed characters.
    EXPECT_TRUE(run(QStringLiteral("xdotool"),
                    {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text}));
}

void Road::key(const QString &keys)
{
    // keys is one xdotool key argument such as "alt+F4", with 60 ms between keys.
    EXPECT_TRUE(run(QStringLiteral("xdotool"),
                    {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), keys}));
}

// ---- copies -------------------------------------------------------------------------------------

void Road::copyWithXclip(const QByteArray &bytes, const QString &target)
{
    // The helper is stopped first so it no longer owns the clipboard when xclip takes it.
    m_clipboardOwner.stop();
    // xclip forks a child that serves the selection and exits once the bytes are handed over.
    EXPECT_TRUE(run(QStringLiteral("xclip"),
                    {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), target,
                     QStringLiteral("-i")},
                    nullptr, bytes));
}

// Writes each format's bytes to copy-0, copy-1, and so on in the temporary home, overwriting
// earlier copies' files. The helper gets type and path pairs, and this waits up to 30 s for it to
// print "ready".
void Road::copyWithFormats(const QList<QPair<QString, QByteArray>> &formats)
{
    m_clipboardOwner.stop();
    QStringList arguments;
    int n = 0;
    for (const auto &[type, bytes] : formats) {
        const QString path = m_home.path(QStringLiteral("copy-%1").arg(n++));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        arguments << type << path;
    }
    m_clipboardOwner.start(QStringLiteral(TARNWICK_CLIPBOARD_OWNER), arguments,
                           QProcessEnvironment::systemEnvironment());
    EXPECT_TRUE(waitUntil([&] { return m_clipboardOwner.output().contains(QLatin1String("ready\n")); },
                          std::chrono::seconds(30)));
}

// ---- screenshots --------------------------------------------------------------------------------

QRect Road::programWindowGeometry()
{
    // Parses xdotool's KEY=value lines, for example X=10 Y=20 WIDTH=800 HEIGHT=600 into
    // QRect(10,20,800,600). X and Y read as 0 when absent, and the rect is null when xdotool fails
    // or the size is missing.
    QByteArray out;
    if (!run(QStringLiteral("xdotool"),
             {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), m_programWindowId}, &out))
        return {};
    QMap<QByteArray, int> values;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() == 2)
            values.insert(pair[0], pair[1].toInt());
    }
    return values.contains("WIDTH") && values.contains("HEIGHT")
               ? QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"))
               : QRect();
}

// The union of every window in the dump, dialogs included; a null rect when there is none, since
// uniting with a null rect yields the other rect.
QRect Road::programWindowRect() const
{
    QRect rect;
    for (const Widget &widget : widgets()) {
        if (widget.isWindow && widget.rect.isValid())
            rect = rect.united(widget.rect);
    }
    return rect;
}

QImage Road::capture(const QRect &area)
{
    // One file in the temporary home, overwritten by each capture.
    const QString path = m_home.path(QStringLiteral("capture.png"));
    const QString crop =
        QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
    if (!run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                        QStringLiteral("-crop"), crop, QStringLiteral("+repage"), path}))
        return {};
    // A null image if the tool failed.
    return QImage(path);
}

QString Road::screenshot(const QString &name)
{
    const QString path = QDir(m_screenshotFolder).filePath(name + QStringLiteral(".png"));
    // The window with its frame, and whatever the program shows over it.
    QRect area = programWindowRect().adjusted(-8, -32, 8, 8).intersected(QRect(0, 0, 1280, 1024));
    // With no window in the dump, the whole area is taken.
    if (!area.isValid())
        area = QRect(0, 0, 1280, 1024);
    const QString crop =
        QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
    EXPECT_TRUE(
        run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                       QStringLiteral("-crop"), crop, QStringLiteral("+repage"), path}))
        << "no screenshot " << path.toStdString();
    // Kept so a test can inspect the last picture after the call.
    m_lastScreenshot = QImage(path);
    return path;
}

// ---- walks --------------------------------------------------------------------------------------

void walk(Road &road, const std::vector<Step> &steps)
{
    // Steps are numbered from 1.
    int number = 0;
    for (const Step &step : steps) {
        ++number;
        SCOPED_TRACE(step.name);
        step.run();
        // Files are named like "03-name". The screenshot is taken before the failure check, so a
        // failing step's picture shows the state at failure.
        road.screenshot(
            QStringLiteral("%1-%2").arg(number, 2, 10, QLatin1Char('0')).arg(QLatin1String(step.name)));
        // HasFailure also counts failures from before the walk, so an earlier failure stops the
        // walk after its first step.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "step " << step.name << " failed; the program said:\n"
                          << road.programOutput().toStdString();
            return;
        }
    }
}

void signIn(Road &road)
{
    // Waits first for the button to appear at all, so a missing button gets its own message.
    road.waitFor(withText(QStringLiteral("Sign in with Evernote")), QStringLiteral("the sign-in button"));
    // The button must be enabled and hold still, so the click lands on it rather than where it was
    // moving.
    const std::optional<Widget> button = road.waitForSettled(
        [](const Widget &w) { return w.text == QLatin1String("Sign in with Evernote") && w.enabled; },
        QStringLiteral("the sign-in button"));
    ASSERT_TRUE(button);
    road.click(button->center());
    // The fake service's log line shows that the program has fetched the sign-in page.
    ASSERT_TRUE(road.waitUntil([&] { return road.oauthStepSeen("oauth sign-in page"); }));
    const auto pageView = [&] { return road.waitForSettled(isWebView, QStringLiteral("a page")); };
    std::optional<Widget> page = pageView();
    ASSERT_TRUE(page);
    // More than 100 dark pixels means the page has drawn its text; clicking before that would land
    // on a blank view.
    ASSERT_TRUE(road.waitUntil([&] { return darkPixels(road.capture(page->rect)) > 100; }));
    // The fake's page: a 40 px heading, then the user name, the password and the button.
    road.click(page->rect.topLeft() + QPoint(page->rect.width() / 2, 60));
    road.type(QStringLiteral("ada"));
    road.key(QStringLiteral("Tab"));
    // The password is taken from the fake service's account.
    road.type(QString::fromStdString(road.service().account()->password));
    road.key(QStringLiteral("Return"));
    ASSERT_TRUE(road.waitUntil([&] { return road.oauthStepSeen("oauth signed in"); }));
    // The view is found again because the page after sign-in may sit in a different place.
    page = pageView();
    ASSERT_TRUE(page);
    // The same spot, 60 px down the page that follows.
    road.click(page->rect.topLeft() + QPoint(page->rect.width() / 2, 60));
    ASSERT_TRUE(road.waitUntil([&] { return road.oauthStepSeen("oauth access-token"); }));
    // The widget with accessible name "Modes" marks the sessions screen.
    ASSERT_TRUE(road.waitFor([](const Widget &w) { return w.accessibleName == QLatin1String("Modes"); },
                             QStringLiteral("the sessions screen")));
}

void closeAndExpectACleanEnd(Road &road)
{
    // Alt+F4 closes the window that has the keyboard: with an alert of the program's still open,
    // that is the alert, and the program rightly runs on.
    EXPECT_EQ(road.programWindowIds().size(), 1)
        << "a window of the program's is still open over its own: " << road.describe().toStdString();
    // The program's window is activated first so Alt+F4 reaches it and not the other window.
    road.activateProgram();
    road.key(QStringLiteral("alt+F4"));
    const std::optional<int> status = road.waitForProgramExit(std::chrono::seconds(120));
    const QByteArray output = road.programAllOutput();
    // The default covers an abnormal exit: there is no status, and the program no longer runs.
    QString end = QStringLiteral("a crash");
    if (status)
        end = QString::number(*status);
    else if (road.programRunning())
        end = output.contains("terminating") ? QStringLiteral("nothing: it runs on, and began to end")
                                             : QStringLiteral("nothing: it runs on, and never began to end");
    EXPECT_TRUE(status.has_value() && *status == 0) << "the program ended with " << end.toStdString() << "\n"
                                                    << output.right(6000).toStdString();
    // Any sanitizer report fails the test even with exit code 0.
    for (const char *report :
         {"AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"})
        EXPECT_FALSE(output.contains(report)) << output.right(20000).toStdString();
}

// ---- the window manager's view ------------------------------------------------------------------

QStringList Road::programWindowIds()
{
    // Starts with the main window's id even when it is not visible, then adds each other visible
    // window of the process once.
    QStringList ids{m_programWindowId};
    QByteArray out;
    if (run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
             QString::number(m_program.pid())},
            &out)) {
        for (const QByteArray &line : out.split('\n')) {
            const QString id = QString::fromLatin1(line.trimmed());
            if (!id.isEmpty() && !ids.contains(id))
                ids << id;
        }
    }
    return ids;
}

QStringList Road::stackingOrder()
{
    // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x400007, 0x600003"
    QByteArray out;
    if (!run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")},
             &out))
        return {};
    QStringList ids;
    // With no '#', indexOf gives -1 and the whole output is split; words that do not parse as hex
    // are dropped.
    const qsizetype hash = out.indexOf('#');
    for (const QByteArray &word : out.mid(hash + 1).split(',')) {
        QByteArray hex = word.trimmed();
        if (hex.startsWith("0x"))
            hex.remove(0, 2);
        bool ok = false;
        // Turned into decimal so the ids compare with xdotool's, for example 0x400007 into
        // "4194311".
        const qulonglong id = hex.toULongLong(&ok, 16);
        if (ok)
            ids << QString::number(id);
    }
    return ids;
}

} // namespace roadtest
