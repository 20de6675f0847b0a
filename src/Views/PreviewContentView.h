// The session page view: renders a clip session with the session page template, shows it in a web
// view and talks to the page only through script calls and one native page object, `Tarnwick`, whose
// single function `contentChanged()` the page calls after each change.
//
// Safety of the page: it is written to a folder of its own that only the user can read (removed with
// the view) and loaded from there; the profile keeps nothing on disk; the page may load local files
// and the program's own resources but nothing from the network; every navigation the view did not
// start and every new window is refused. Arguments reach the page's functions as JSON values, never
// spliced into script text, and every call tells a thrown exception apart from an undefined answer.
//
// All of it runs on the main thread; script answers arrive later, through the callbacks.
#pragma once

#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "Views/PreviewRemoteImages.h"
#include "Views/TWAlertPresenter.h"
#include "Views/TWBrowserToolbar.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class PreviewPage;
class PreviewPageBridge;
class PreviewWebView;
class WheelDuringDrag;

class PreviewContentView : public QWidget, public TWBrowserToolbarDelegate
{
    Q_OBJECT
public:
    // The answer of one script call: the function's value, or the exception it threw.
    struct ScriptResult
    {
        bool ok = false;      // false: the call threw or no answer came
        bool defined = false; // false: the function answered undefined
        QJsonValue value;     // the answer as JSON (null when undefined)
        QString error;        // what was thrown, when !ok
    };
    using ScriptCallback = std::function<void(const ScriptResult &)>;

    // Everything a save reads from the page, in one call.
    struct ClipContent
    {
        QString key;
        QString html;
        QString text;
        bool empty = false;
    };
    struct PageContents
    {
        bool ok = false;
        QString error;
        QStringList clipObjectIds;
        QList<ClipContent> clips;
        QString highlight;
        // How many changes the user made to the page since it loaded.
        qint64 edits = 0;
    };

    explicit PreviewContentView(QWidget *parent = nullptr);
    ~PreviewContentView() override;

    const TWClipSession::Ptr &session() const { return m_session; }
    void setSession(TWClipSession::Ptr session) { m_session = std::move(session); }
    const TWClip::List &items() const { return m_items; }
    void setItems(TWClip::List items) { m_items = std::move(items); }
    // Stores both and renders them; the page loads on a later turn of the event loop.
    void setSession(TWClipSession::Ptr session, TWClip::List items);
    // Renders the stored session and items again. The page is rendered and written off the main
    // thread (its size grows with the clips'), from copies of them, and loaded once it is written; a
    // newer rendering asked for meanwhile replaces it. A page that finishes loading while a newer one
    // is on its way is not reported.
    void reloadContent();

    TWBrowserToolbar *editingToolbar() const { return m_editingToolbar; }
    QWebEngineView *webView() const;
    // The folder the rendered pages are written to (removed with the view).
    QString pageFolder() const { return m_pageDir->path(); }
    // The file address of the page loaded last.
    QUrl pageUrl() const { return m_pageUrl; }

    // Where the failed-save alert is shown; not owned. Without one the failure is only logged.
    void setAlertPresenter(TWAlertPresenter *presenter) { m_alertPresenter = presenter; }

    // The one way into the page: calls the page function at `path` (a dotted name of our own, such
    // as "viewController.contentOfClip") with `arguments` as JSON values.
    void callFunction(const QString &path, const QJsonArray &arguments, ScriptCallback done = {});

    // The page contract.
    void content(std::function<void(std::optional<QString>)> done);
    void clipObjectIds(std::function<void(std::optional<QStringList>)> done);
    void highlight(std::function<void(std::optional<QString>)> done);
    void setHighlight(const QString &exportText);
    void setHighlightTextColorHexString(const QString &textColor, const QString &backgroundColor);
    void contentWithClip(const TWClip &clip, std::function<void(std::optional<QString>)> done);
    void contentTextWithClip(const TWClip &clip, std::function<void(std::optional<QString>)> done);
    void isContentEmptyWithClip(const TWClip &clip, std::function<void(std::optional<bool>)> done);
    void setArrangeModeEnabled(bool enabled);
    void setEditable(bool editable);
    bool isEditable() const { return m_editable; }
    bool isArrangeModeEnabled() const { return m_arranging; }
    void highlightSelectedText();
    void refreshToolbarButtonsStatus();

    // Reads the clip keys, every clip's HTML and text, and the highlight export in one call. A page
    // that throws or answers something else fails the read (and shows the save alert), so a clip is
    // never taken for empty because its page broke. The answer grows with the clips: it is parsed
    // off the main thread, and `done` runs on the main thread afterwards (not once the view is gone).
    void readPageContents(std::function<void(const PageContents &)> done);

    // Whether a clip's HTML counts as no content: nothing, "undefined", or a lone line break.
    static bool isEmptyClipHtml(const QString &html);
    static TWAlert saveFailedAlert();

    // The actions of the page's edit menu, in order (the menu shows exactly these).
    QList<QAction *> editMenuActions() const;

    // TWBrowserToolbarDelegate
    void browserToolbarDidTappedDoneButton(TWBrowserToolbar *toolbar) override;
    void browserToolbarDidTappedStrikethroughButton(TWBrowserToolbar *toolbar) override;
    void browserToolbarDidTappedBoldButton(TWBrowserToolbar *toolbar) override;
    void browserToolbarDidTappedItalicButton(TWBrowserToolbar *toolbar) override;
    void browserToolbarDidTappedUndoButton(TWBrowserToolbar *toolbar) override;
    void browserToolbarDidTappedRedoButton(TWBrowserToolbar *toolbar) override;
    void browserToolbarDidTappedHighlightButton(TWBrowserToolbar *toolbar) override;

signals:
    // The page's text is in (or its load failed): it can be read and edited, and it is reported once,
    // whatever its pictures still do.
    void pageLoaded(bool ok);
    // The page reported a change of its content or undo state.
    void contentChanged();
    // A navigation or window the view did not start was refused.
    void navigationRefused(const QUrl &url);

protected:
    // Applies a function written in this program (its source text) to `arguments` in the page.
    void callFunctionSource(const QString &functionSource, const QJsonArray &arguments,
                            ScriptCallback done = {});

private:
    // The script that applies `functionSource` to `arguments` and answers {ok, defined, value} or
    // {ok: false, error} as JSON text; and that answer read back.
    static QString scriptFor(const QString &functionSource, const QString &receiver,
                             const QJsonArray &arguments);
    static ScriptResult resultOf(const QVariant &answer);
    static PageContents pageContentsOf(const ScriptResult &result);
    // Runs `functionSource` on `receiver` as evaluate() does, for an answer that grows with the clips:
    // the page keeps the answer and hands it over in slices, and `parsed` gets it read back on a
    // worker thread (never once the view is gone).
    void evaluateInSlices(const QString &functionSource, const QString &receiver,
                          std::function<void(const ScriptResult &)> parsed);
    void readSlices(const QString &slot, qint64 length, qint64 offset,
                    const std::shared_ptr<QStringList> &parts,
                    const std::function<void(const ScriptResult &)> &parsed);
    // A call's answer as text: null (logged) when the call failed, empty when it gave nothing.
    static std::optional<QString> stringOf(const QString &path, const ScriptResult &result);
    void evaluate(const QString &functionSource, const QString &receiver, const QJsonArray &arguments,
                  ScriptCallback done);
    void loadHtml(const QString &html);
    friend class PreviewPageBridge;
    void pageReady(const QUrl &url);
    void reportPageLoaded(bool ok, const QUrl &url);
    // Writes `html` as the page file `path` (only the user may read it); false, logged, when it cannot.
    static bool writePage(const QString &path, const QString &html);
    void loadPage(const QString &path);
    void trigger(const QString &event, const QJsonArray &arguments);
    void updateToolbarVisibility();
    void stringCall(const QString &path, const QJsonArray &arguments,
                    std::function<void(std::optional<QString>)> done);

    TWClipSession::Ptr m_session;
    TWClip::List m_items;
    TWAlertPresenter *m_alertPresenter = nullptr;

    // Shared with a rendering under way, which writes into it: the folder goes with the last of them.
    std::shared_ptr<QTemporaryDir> m_pageDir;
    QUrl m_pageUrl;
    // The page whose load was reported last.
    QUrl m_reportedUrl;
    int m_pageNumber = 0;
    // The rendering asked for last, and the one whose page was loaded last.
    quint64 m_renderGeneration = 0;
    quint64 m_loadGeneration = 0;
    quint64 m_readNumber = 0;
    bool m_editable = true;
    bool m_arranging = false;
    // Scrolls the page by the wheel while a clip is dragged (arranging only).
    std::unique_ptr<WheelDuringDrag> m_wheelDuringDrag;
    bool m_focused = false;

    QWebEngineProfile *m_profile = nullptr;
    // The profile's, which it owns.
    PreviewRemoteImages::RequestInterceptor *m_requestInterceptor = nullptr;
    PreviewPage *m_page = nullptr;
    PreviewWebView *m_webView = nullptr;
    QWebChannel *m_channel = nullptr;
    PreviewPageBridge *m_bridge = nullptr;
    TWBrowserToolbar *m_editingToolbar = nullptr;
    QAction *m_highlightAction = nullptr;
    QMetaObject::Connection m_focusConnection;
};
