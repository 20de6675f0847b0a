// The whole program driven from outside, as its user drives it: the built `tarnwick` started as a
// process of its own on this test's X display under a window manager (openbox), clicked and typed
// at with xdotool, copies made by other programs (xclip, clipboard_owner) while another window is
// the active one, the screen saved after each step with imagemagick's `import`.
//
// The window's parts are found through the program's test hook TARNWICK_TEST_WIDGET_DUMP (a JSON
// list of the visible widgets with their global rectangles), the pages inside it by the fixed
// layout of the fake service's sign-in pages and the session page's first clip.
#pragma once

#include "FakeEvernoteService.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"

#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace roadtest {

// One visible widget (or one row of an item view, class "item") of the program's windows.
struct Widget
{
    QString className;
    QString name;
    QString accessibleName;
    QString text;
    QString toolTip;
    QString title;
    bool enabled = false;
    bool focus = false;
    // For the focused widget: the window shows it at its middle (no other widget lies over it there).
    bool exposed = true;
    bool active = false;
    bool isWindow = false;
    bool moving = false; // a window whose widgets an animation is moving
    // A window's report of Qt's application state, what the clipboard watcher goes by.
    bool applicationActive = false;
    QRect rect; // global, in screen pixels

    QPoint center() const { return rect.center(); }
};
using Widgets = std::vector<Widget>;
using WidgetTest = std::function<bool(const Widget &)>;

// The same widget, as far as a dump tells.
bool sameWidget(const Widget &a, const Widget &b);
WidgetTest ofClass(const QString &className);
WidgetTest withText(const QString &text);
WidgetTest ofClassWithText(const QString &className, const QString &text);
// The sign-in pages and the session page (a view of its own kind).
bool isWebView(const Widget &widget);
bool isSessionCell(const Widget &widget);
// The preview's title field, by its accessible name.
bool isTitleField(const Widget &widget);
// Pixels of text and lines in an image of a page on white.
int darkPixels(const QImage &image);
// The line edit inside `field` (the session page's tag field).
WidgetTest tagInputIn(const std::optional<Widget> &field);
// The tags of a note as the service keeps them: the names sent, and those of the tags it names.
QStringList noteTags(const fakeevernote::Account &account, const evernote::edam::Note &note);
const evernote::edam::Notebook *notebookNamed(const fakeevernote::Account &account, const QString &name);

// A process of this test's that dies with it.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    void start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    // What it printed (standard output and error), the last `bytes` of it.
    QString output(qsizetype bytes = 6000);
    // Everything it printed.
    QByteArray allOutput();
    // Its exit code once it has ended by itself within `timeout`; nothing when it crashed or runs on.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    QProcess m_process;
    QByteArray m_output;
};

class Road
{
public:
    Road();
    // Screenshots go to a folder of their own under the road's (a walk of another test leaves them).
    explicit Road(const QString &screenshotSubfolder);
    ~Road();

    // --- the world around the program ---
    fakeevernote::FakeEvernoteService &service() { return m_service; }
    QString pageAddress() const; // a page with a picture, reached through the program's proxy
    QString pageTitle() const { return QStringLiteral("A walk by the river"); }
    // A picture whose host takes the request and never answers (the connection is held open).
    QString slowPictureAddress() const;
    // How many times the program has asked for that picture.
    int slowPictureRequests() const { return m_slowPictureRequests->load(); }
    bool oauthStepSeen(const std::string &line) const;

    // --- the program ---
    void startProgram();
    // A variable of the environment of the program's next starts (QT_SCALE_FACTOR, say).
    void setProgramVariable(const QString &name, const QString &value) { m_programVariables.insert(name, value); }
    bool programRunning() const { return m_program.isRunning(); }
    QString programOutput() { return m_program.output(); }
    QByteArray programAllOutput() { return m_program.allOutput(); }
    std::optional<int> waitForProgramExit(std::chrono::milliseconds timeout)
    {
        return m_program.waitForExit(timeout);
    }
    // The program's data folder (XDG_DATA_HOME).
    QString dataFolder() const;
    // The program's window as the X server names it, and finding it again (a shown window of the
    // program's process) once the program has made a new one.
    const QString &programWindowId() const { return m_programWindowId; }
    bool findProgramWindow(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Destroys the program's window without asking the program, as a tool or a failing desktop does.
    void destroyProgramWindowFromOutside();
    // Starts the program once more while it runs, as from the desktop's menu; the second start's exit
    // code once it has ended (nothing when it crashed or ran on), and what it printed.
    std::optional<int> startProgramAgain(QByteArray *output = nullptr);
    // The same with addresses, as another program hands them over (the URL scheme).
    std::optional<int> startProgramAgain(const QStringList &arguments, QByteArray *output = nullptr);

    Widgets widgets() const;
    // The widget dump as the program last wrote it, for a failure message.
    QString dump() const;
    std::optional<Widget> find(const WidgetTest &test) const;
    std::vector<Widget> findAll(const WidgetTest &test) const;
    // Waits until a widget passes; fails the test (with what the window shows) otherwise.
    std::optional<Widget> waitFor(const WidgetTest &test, const QString &what,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool waitUntil(const std::function<bool()> &done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until a widget passes and has settled: no window is moving widgets and the widget's
    // place has stayed the same for a while. A place read sooner may be gone by the time a click
    // lands there (a screen sliding in, a list still laid out). Fails the test otherwise.
    std::optional<Widget> waitForSettled(const std::function<std::optional<Widget>()> &find,
                                         const QString &what,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
    std::optional<Widget> waitForSettled(const WidgetTest &test, const QString &what,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool isMoving() const;
    // The classes and texts of what is shown, for failure messages.
    QString describe() const;

    // --- the list of sessions ---
    size_t sessionCount() const;
    // Waits until the list shows `count` sessions; fails the test (with what is shown) otherwise.
    bool waitForSessions(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The session cell that shows `text` somewhere in it.
    std::optional<Widget> cellShowing(const QString &text) const;

    // --- the session page ---
    // The tags the tag field shows.
    std::vector<QString> tagsShown() const;
    bool showsTag(const QString &tag) const;

    // --- input, as a user gives it ---
    void activateProgram();
    void activateOtherWindow();
    // The same without waiting for the program to hear of it.
    void activateOtherWindowAlone();
    // The user clicks into the other window (the window manager notes the user's time).
    void clickOtherWindow();
    bool programIsActive() const;
    // The window manager's active window is the other program's.
    bool otherWindowIsActive();
    // Qt's application state in the program, which the clipboard watcher goes by.
    bool programApplicationIsActive() const;
    // The window the window manager has made active, as the X server names it (empty: none).
    QString activeWindowId();
    // The window the X server gives the keys to.
    QString focusedWindowId();
    // Stopped, the program handles no event of the window system until it is continued.
    void pauseProgram();
    void continueProgram();
    void click(QPoint point);
    void doubleClick(QPoint point);
    void type(const QString &text);
    // Turns the mouse wheel at `point`, `clicks` notches down (negative: up).
    void scroll(QPoint point, int clicks);
    void key(const QString &keys);
    // The clicks and wheel turns given so far (a walk by the keyboard gives none of its own).
    int mouseEvents() const { return m_mouseEvents; }

    // --- other programs copy ---
    void copyWithXclip(const QByteArray &bytes, const QString &target);
    void copyWithFormats(const QList<QPair<QString, QByteArray>> &formats);

    // Saves the program's window (and what lies over it) as `name`.png in the screenshot folder.
    QString screenshot(const QString &name);
    QImage lastScreenshot() const { return m_lastScreenshot; }
    // What the screen shows now, kept nowhere (for checks that look at pixels).
    QImage capture(const QRect &area);
    QRect programWindowRect() const;
    // The program's window as the X server has it, in its pixels (null when it cannot be read).
    QRect programWindowGeometry();

    // --- the window manager's view ---
    // The X ids of the program's visible windows, its main window first.
    QStringList programWindowIds();
    // The window manager's stacking of the windows it manages, bottom to top.
    QStringList stackingOrder();

private:
    // The xdotool words that bring the pointer to `point` (none when it is there).
    QStringList pointerTo(QPoint point);
    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
             const QByteArray &input = {});

    testsupport::TempDir m_home;
    mutable std::mutex m_linesMutex;
    std::vector<std::string> m_oauthLines;
    fakeevernote::FakeEvernoteService m_service;
    std::shared_ptr<std::atomic<int>> m_slowPictureRequests = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<testsupport::TestHttpServer> m_pages;
    QByteArray m_picture;
    ChildProcess m_windowManager;
    ChildProcess m_program;
    QProcessEnvironment m_programEnvironment;
    QMap<QString, QString> m_programVariables;
    ChildProcess m_clipboardOwner;
    QWidget m_otherWindow;
    QString m_screenshotFolder;
    QString m_dumpPath;
    QString m_programWindowId;
    QImage m_lastScreenshot;
    int m_mouseEvents = 0;
};

// One step of a walk: done as the user does it, and checked.
struct Step
{
    const char *name;
    std::function<void()> run;
};

// Runs the steps in order, each under its name, saves the screen after each as NN-name.png and stops
// at the first step that failed, with what the program said.
void walk(Road &road, const std::vector<Step> &steps);

// Signs in through the fake service's pages with clicks and the user's name and password typed;
// returns once the sessions screen is shown.
void signIn(Road &road);

// Closes the window as a user without a tray does: the program must end by itself with status 0 and
// no sanitizer report on the way.
void closeAndExpectACleanEnd(Road &road);

} // namespace roadtest
