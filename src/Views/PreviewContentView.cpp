#include "Views/PreviewContentView.h"

#include "Models/ClipSessionDataObject.h"
#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/PreviewViewTemplate.h"
#include "Views/PreviewRemoteImages.h"
#include "Views/TWWebEngineGraphics.h"
#include "platform/DispatchQueue.h"
#include "platform/Logging.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>

// ---- the page, its requests and its native object ------------------------------------------------

class PreviewPage : public QWebEnginePage
{
    Q_OBJECT
public:
    PreviewPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {}

    // The one navigation allowed next: the page the view itself loads.
    void expect(const QUrl &url) { m_expected = url; }

signals:
    void refused(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (isMainFrame && type != NavigationTypeLinkClicked && !m_expected.isEmpty() && url == m_expected) {
            m_expected.clear();
            return true;
        }
        emit refused(url);
        return false;
    }

    QWebEnginePage *createWindow(WebWindowType) override
    {
        emit refused(QUrl());
        return nullptr;
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &) override
    {
        const QString text = QStringLiteral("preview page: %1 (line %2)").arg(message).arg(line);
        if (level == ErrorMessageLevel)
            TW_LOG_ERROR(text);
        else if (level == WarningMessageLevel)
            TW_LOG_WARN(text);
    }

private:
    QUrl m_expected;
};

// While a clip is dragged, the drag holds the pointer: Qt's drag drops the wheel's turns and the page
// never hears them. They are read from the X events here and scroll the page under the drag, so a clip
// can be carried past clips taller than the window.
class WheelDuringDrag : public QAbstractNativeEventFilter
{
public:
    explicit WheelDuringDrag(PreviewContentView *view) : m_view(view)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~WheelDuringDrag() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        const std::optional<Press> press = wheelPress(event);
        if (!press || !press->firstButtonHeld)
            return false;
        QWidget *web = m_view->webView();
        const QRect area(web->mapToGlobal(QPoint(0, 0)), web->size());
        if (!area.contains((press->at / web->devicePixelRatioF()).toPoint()))
            return false;
        // As far as one notch of the wheel scrolls a page.
        constexpr int kStep = 60;
        m_view->callFunction(QStringLiteral("viewController.scrollPageBy"), {press->down ? kStep : -kStep});
        return false;
    }

private:
    struct Press
    {
        bool down;
        bool firstButtonHeld;
        QPointF at; // on the screen, in device pixels
    };
    static constexpr quint32 kWheelUp = 4;
    static constexpr quint32 kWheelDown = 5;

    // A turn of the wheel: a core button press of button 4 or 5, or the same as an XInput 2 event,
    // which is what Qt asks the X server for. No XInput header is installed here: its device event
    // is read by the protocol's fixed layout (xcb inserts its full sequence number after the first
    // 32 bytes).
    std::optional<Press> wheelPress(const xcb_generic_event_t *event)
    {
        const int kind = event->response_type & ~0x80;
        if (kind == XCB_BUTTON_PRESS) {
            const auto *press = reinterpret_cast<const xcb_button_press_event_t *>(event);
            if (press->detail != kWheelUp && press->detail != kWheelDown)
                return std::nullopt;
            return Press{press->detail == kWheelDown, (press->state & XCB_BUTTON_MASK_1) != 0,
                         QPointF(press->root_x, press->root_y)};
        }
        if (kind != XCB_GE_GENERIC || !xinputOpcode())
            return std::nullopt;
        const auto *bytes = reinterpret_cast<const uchar *>(event);
        constexpr quint16 kXIButtonPress = 4;
        if (bytes[1] != *xinputOpcode() || read<quint16>(bytes, 8) != kXIButtonPress)
            return std::nullopt;
        // The event's length counts the 4-byte words after its first 32 bytes (and xcb's sequence
        // number): an event too short for the fields and the first word of the button mask is left alone.
        constexpr quint32 kFieldsEnd = 88;
        if (36 + quint64(read<quint32>(bytes, 4)) * 4 < kFieldsEnd)
            return std::nullopt;
        const quint32 detail = read<quint32>(bytes, 16);
        if (detail != kWheelUp && detail != kWheelDown)
            return std::nullopt;
        const auto fixed = [&](int offset) { return read<qint32>(bytes, offset) / 65536.0; };
        const quint16 maskWords = read<quint16>(bytes, 52);
        const bool held = maskWords > 0 && (read<quint32>(bytes, 84) & (1u << 1)) != 0;
        return Press{detail == kWheelDown, held, QPointF(fixed(36), fixed(40))};
    }

    template <class T> static T read(const uchar *bytes, int offset)
    {
        T value;
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    }

    const std::optional<quint8> &xinputOpcode()
    {
        if (!m_xinputAsked) {
            m_xinputAsked = true;
            auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
            if (xcb_connection_t *connection = x11 ? x11->connection() : nullptr) {
                static const char kName[] = "XInputExtension";
                xcb_query_extension_reply_t *reply = xcb_query_extension_reply(
                    connection, xcb_query_extension(connection, sizeof kName - 1, kName), nullptr);
                if (reply && reply->present)
                    m_xinputOpcode = reply->major_opcode;
                std::free(reply);
            }
        }
        return m_xinputOpcode;
    }

    PreviewContentView *m_view;
    bool m_xinputAsked = false;
    std::optional<quint8> m_xinputOpcode;
};

// What the page reaches of the program: one call without arguments that refreshes the toolbar.
class PreviewPageBridge : public QObject
{
    Q_OBJECT
public:
    explicit PreviewPageBridge(PreviewContentView *view) : QObject(view), m_view(view) {}

public slots:
    void contentChanged()
    {
        if (m_view) {
            m_view->refreshToolbarButtonsStatus();
            emit m_view->contentChanged();
        }
    }

    // The page at `url` has its text in; its pictures may still be loading.
    void pageReady(const QString &url)
    {
        if (m_view)
            m_view->pageReady(QUrl(url));
    }

private:
    QPointer<PreviewContentView> m_view;
};

class PreviewWebView : public QWebEngineView
{
public:
    PreviewWebView(PreviewContentView *owner) : QWebEngineView(owner), m_owner(owner) {}

protected:
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        QMenu *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addActions(m_owner->editMenuActions());
        menu->popup(event->globalPos());
    }

private:
    PreviewContentView *m_owner;
};

namespace {

// Defines the page object before the page's own script runs. It has exactly one member and cannot be
// replaced; calls made before the channel is up are kept and delivered once it is. It also tells the
// view when the page's text is in (the document parsed and the page's script run), which is long
// before a picture whose host is slow has ended.
const char kBridgeBootstrap[] = R"JS(
(function () {
    'use strict';
    var bridge = null;
    var changed = false;
    var ready = null;
    var tarnwick = Object.freeze({
        contentChanged: function () {
            if (bridge)
                bridge.contentChanged();
            else
                changed = true;
        }
    });
    Object.defineProperty(window, 'Tarnwick', {value: tarnwick, writable: false, configurable: false, enumerable: true});
    var address = String(location.href);
    document.addEventListener('DOMContentLoaded', function () {
        if (bridge)
            bridge.pageReady(address);
        else
            ready = address;
    }, {once: true});
    if (window.qt && window.qt.webChannelTransport) {
        new QWebChannel(window.qt.webChannelTransport, function (channel) {
            bridge = channel.objects.tarnwickBridge;
            if (ready !== null)
                bridge.pageReady(ready);
            if (changed) {
                changed = false;
                bridge.contentChanged();
            }
        });
    }
})();
)JS";

// Reads what a save needs, in one evaluation of the page.
const char kReadPageContents[] = R"JS(function () {
    var ids = viewController.clipObjectIds();
    if (!Array.isArray(ids))
        throw new Error('clip keys are not a list');
    var clips = ids.map(function (id) {
        if (typeof id !== 'string')
            throw new Error('a clip key is not text');
        var html = viewController.contentOfClip(id);
        var text = viewController.contentTextOfClip(id);
        return {key: id, html: html === undefined || html === null ? '' : String(html),
                text: text === undefined || text === null ? '' : String(text)};
    });
    var highlight = viewHighlighter.export();
    return {clipObjectIds: ids, clips: clips, highlight: highlight === undefined || highlight === null ? '' : String(highlight),
            edits: viewController.edits()};
})JS";

QString qwebchannelSource()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        TW_LOG_ERROR(QStringLiteral("preview page: the web channel script is missing"));
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

const QString kEmptyPage =
    QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\" /></head><body></body></html>");

} // namespace

// ---- the view ----------------------------------------------------------------------------------

PreviewContentView::PreviewContentView(QWidget *parent)
    : QWidget(parent), m_pageDir(std::make_shared<QTemporaryDir>(QDir::tempPath() +
                                                                 QStringLiteral("/tarnwick-preview-XXXXXX")))
{
    if (m_pageDir->isValid())
        QFile::setPermissions(m_pageDir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    else
        TW_LOG_ERROR(
            QStringLiteral("error render preview view: no page folder: %1").arg(m_pageDir->errorString()));

    TWWebEngineGraphics::prepare();
    // A profile without a storage name keeps nothing on disk.
    m_profile = new QWebEngineProfile(this);
    m_requestInterceptor = PreviewRemoteImages::setUpProfile(m_profile);
    m_requestInterceptor->setLocalFiles({{m_pageDir->path()}, {}, {}});

    m_page = new PreviewPage(m_profile, this);
    QWebEngineSettings *settings = m_page->settings();
    // The page is a local file; its remote pictures are the one thing it may ask the network for,
    // and the profile's interceptor lets nothing else through.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    connect(m_page, &PreviewPage::refused, this, [this](const QUrl &url) {
        TW_LOG_WARN(QStringLiteral("preview page: refused to open %1").arg(url.toDisplayString()));
        emit navigationRefused(url);
    });

    // The page object exists before the page's own script runs, on every load.
    QWebEngineScript bootstrap;
    bootstrap.setName(QStringLiteral("tarnwick-page-object"));
    bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bootstrap.setWorldId(QWebEngineScript::MainWorld);
    bootstrap.setRunsOnSubFrames(false);
    bootstrap.setSourceCode(qwebchannelSource() + QString::fromUtf8(kBridgeBootstrap));
    m_page->scripts().insert(bootstrap);

    m_bridge = new PreviewPageBridge(this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("tarnwickBridge"), m_bridge);
    m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);

    m_webView = new PreviewWebView(this);
    m_webView->setPage(m_page);

    m_editingToolbar = new TWBrowserToolbar(this);
    m_editingToolbar->setDelegate(this);
    m_editingToolbar->setFixedHeight(TWBrowserToolbar::kHeight);
    m_editingToolbar->hide();

    m_highlightAction = new QAction(tr("Highlight"), this);
    connect(m_highlightAction, &QAction::triggered, this, &PreviewContentView::highlightSelectedText);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_webView, 1);
    column->addWidget(m_editingToolbar);

    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { m_reportedUrl.clear(); });
    // Normally the page reports its text in first; this is for a page that never could.
    connect(m_page, &QWebEnginePage::loadFinished, this,
            [this](bool ok) { reportPageLoaded(ok, m_page->url()); });
    m_focusConnection = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        m_focused =
            now && (now == m_webView || m_webView->isAncestorOf(now) || now == m_webView->focusProxy());
        updateToolbarVisibility();
    });

    platform::Error error;
    const QString html = PreviewViewTemplate::renderWithDataObject(ClipSessionDataObject(), &error);
    if (html.isNull())
        TW_LOG_ERROR(QStringLiteral("error render preview view: %1").arg(error.localizedDescription()));
    loadHtml(html.isNull() ? kEmptyPage : html);
}

void PreviewContentView::pageReady(const QUrl &url)
{
    // The report comes over the web channel, so a page's can arrive once a newer page was asked for,
    // while the engine still shows (and names) the old one: that one is about to go, and what reads it
    // then gets no answer. Only the page asked for last counts.
    if (url == m_page->url() && url == m_pageUrl)
        reportPageLoaded(true, url);
}

void PreviewContentView::reportPageLoaded(bool ok, const QUrl &url)
{
    // A newer page is being rendered: this one is about to be replaced, nothing may read it.
    if (m_loadGeneration != m_renderGeneration)
        return;
    // Once per page: pictures that end later change nothing of it.
    if (!m_reportedUrl.isEmpty() && m_reportedUrl == url)
        return;
    m_reportedUrl = url;
    if (ok) {
        // A new page starts in its own state; give it the view's.
        callFunction(QStringLiteral("viewController.setEditable"), {m_editable});
        if (m_arranging)
            callFunction(QStringLiteral("viewController.setArrangeMode"), {true});
        refreshToolbarButtonsStatus();
    }
    emit pageLoaded(ok);
}

PreviewContentView::~PreviewContentView()
{
    m_wheelDuringDrag.reset();
    // Closing the window while it is active changes the focus once more, after this part is gone.
    disconnect(m_focusConnection);
    m_editingToolbar->setDelegate(nullptr);
    // The engine answers the scripts still on their way, empty, when the page goes: no failed save is
    // told about then (the presenter may be gone with its owner already).
    m_alertPresenter = nullptr;
    // The page goes before its profile.
    delete m_webView;
    m_webView = nullptr;
    delete m_page;
    m_page = nullptr;
}

QWebEngineView *PreviewContentView::webView() const
{
    return m_webView;
}

void PreviewContentView::setSession(TWClipSession::Ptr session, TWClip::List items)
{
    m_items = std::move(items);
    m_session = std::move(session);
    reloadContent();
    updateGeometry();
}

void PreviewContentView::reloadContent()
{
    const quint64 generation = ++m_renderGeneration;
    // The files the page may read: its own folder, and the files of the clips it shows (an image
    // clip's data, the picture copies of a local web clip, which all start with the clip's key).
    PreviewRemoteImages::LocalFiles files{{m_pageDir->path()}, {}, {}};
    const QString copies = CreateWebClipTempFileOperation::temporaryDirectory();
    for (const TWClip::Ptr &clip : std::as_const(m_items)) {
        if (!clip)
            continue;
        if (clip->kind() == TWClipKindImage && !clip->dataURL().isEmpty())
            files.files.insert(QDir::cleanPath(clip->dataURL().toLocalFile()));
        else if (clip->kind() == TWClipKindWeb && !copies.isEmpty())
            files.prefixes.append(QDir::cleanPath(copies) + QLatin1Char('/') + clip->key() +
                                  QLatin1Char('_'));
    }
    m_requestInterceptor->setLocalFiles(std::move(files));
    // The worker renders copies: the view's objects stay the main thread's.
    const TWClipSession::Ptr session = m_session ? std::make_shared<TWClipSession>(*m_session) : nullptr;
    TWClip::List items;
    items.reserve(m_items.size());
    for (const TWClip::Ptr &clip : std::as_const(m_items))
        items.append(clip ? std::make_shared<TWClip>(*clip) : nullptr);
    const std::shared_ptr<QTemporaryDir> folder = m_pageDir;
    const QString path =
        folder->isValid() ? folder->filePath(QStringLiteral("page-%1.html").arg(++m_pageNumber)) : QString();
    const QPointer<PreviewContentView> self(this);
    platform::DispatchQueue::global()->async([self, generation, session, items, folder, path] {
        platform::Error error;
        const ClipSessionDataObject::Ptr data = ClipSessionDataObject::dataObjectWithSession(session, items);
        // The page's script parses each clip's markup from its attribute, one clip at a time.
        QString html = PreviewViewTemplate::renderWithDataObject(
            *data, &error, PreviewViewTemplate::ClipContent::InAttribute);
        if (html.isNull()) {
            TW_LOG_ERROR(QStringLiteral("error render preview view: %1").arg(error.localizedDescription()));
            html = kEmptyPage;
        }
        const bool written = !path.isNull() && writePage(path, html);
        platform::DispatchQueue::main()->async([self, generation, folder, path, written] {
            if (!self || generation != self->m_renderGeneration) {
                if (written)
                    QFile::remove(path);
                return;
            }
            self->m_loadGeneration = generation;
            if (written)
                self->loadPage(path);
        });
    });
}

void PreviewContentView::loadHtml(const QString &html)
{
    if (!m_pageDir->isValid())
        return;
    const QString path = m_pageDir->filePath(QStringLiteral("page-%1.html").arg(++m_pageNumber));
    if (writePage(path, html))
        loadPage(path);
}

bool PreviewContentView::writePage(const QString &path, const QString &html)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner) ||
        file.write(html.toUtf8()) < 0 || !file.flush()) {
        TW_LOG_ERROR(
            QStringLiteral("error render preview view: cannot write the page: %1").arg(file.errorString()));
        return false;
    }
    return true;
}

void PreviewContentView::loadPage(const QString &path)
{
    const QString previous = m_pageUrl.toLocalFile();
    if (!previous.isEmpty())
        QFile::remove(previous);
    m_pageUrl = QUrl::fromLocalFile(path);
    m_page->expect(m_pageUrl);
    m_page->load(m_pageUrl);
}

// ---- script calls ------------------------------------------------------------------------------

void PreviewContentView::callFunction(const QString &path, const QJsonArray &arguments, ScriptCallback done)
{
    // Only names written in this program come here; anything else is a programming error.
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$"));
    if (!name.match(path).hasMatch()) {
        TW_LOG_ERROR(QStringLiteral("preview page: not a function name: %1").arg(path));
        if (done)
            done(ScriptResult{false, false, {}, QStringLiteral("not a function name")});
        return;
    }
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    evaluate(path, dot < 0 ? QStringLiteral("null") : path.left(dot), arguments, std::move(done));
}

void PreviewContentView::callFunctionSource(const QString &functionSource, const QJsonArray &arguments,
                                            ScriptCallback done)
{
    evaluate(QLatin1Char('(') + functionSource + QLatin1Char(')'), QStringLiteral("null"), arguments,
             std::move(done));
}

QString PreviewContentView::scriptFor(const QString &functionSource, const QString &receiver,
                                      const QJsonArray &arguments)
{
    // The arguments arrive as one JSON literal, which is also a script literal: no text of theirs
    // can end the expression around it.
    const QString args = QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    return QStringLiteral(
               "(function () { try { var answer = (%1).apply(%2, %3);"
               " return JSON.stringify(answer === undefined ? {ok: true, defined: false}"
               " : {ok: true, defined: true, value: answer}); }"
               " catch (e) { return JSON.stringify({ok: false, error: String(e && e.message || e)}); }"
               " })()")
        .arg(functionSource, receiver, args);
}

PreviewContentView::ScriptResult PreviewContentView::resultOf(const QVariant &answer)
{
    ScriptResult result;
    if (answer.typeId() != QMetaType::QString) {
        result.error = QStringLiteral("the page gave no answer");
        return result;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer.toString().toUtf8(), &parseError);
    const QJsonObject object = document.object();
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        result.error = QStringLiteral("the page's answer is not readable: %1").arg(parseError.errorString());
    } else {
        result.ok = object.value(QStringLiteral("ok")).toBool();
        result.defined = object.value(QStringLiteral("defined")).toBool();
        result.value = object.value(QStringLiteral("value"));
        result.error = object.value(QStringLiteral("error")).toString();
    }
    return result;
}

void PreviewContentView::evaluate(const QString &functionSource, const QString &receiver,
                                  const QJsonArray &arguments, ScriptCallback done)
{
    QPointer<PreviewContentView> self(this);
    m_page->runJavaScript(scriptFor(functionSource, receiver, arguments), QWebEngineScript::MainWorld,
                          [self, done](const QVariant &answer) {
                              if (!done || !self)
                                  return;
                              done(resultOf(answer));
                          });
}

void PreviewContentView::stringCall(const QString &path, const QJsonArray &arguments,
                                    std::function<void(std::optional<QString>)> done)
{
    callFunction(path, arguments, [path, done](const ScriptResult &result) { done(stringOf(path, result)); });
}

std::optional<QString> PreviewContentView::stringOf(const QString &path, const ScriptResult &result)
{
    if (!result.ok) {
        TW_LOG_ERROR(QStringLiteral("preview page: %1 failed: %2").arg(path, result.error));
        return std::nullopt;
    }
    if (!result.defined)
        return QString();
    return result.value.isString() ? result.value.toString() : QString();
}

void PreviewContentView::content(std::function<void(std::optional<QString>)> done)
{
    callFunction(QStringLiteral("viewHighlighter.flattenHighlights"), {});
    // The note is the whole page, megabytes for a copied book: it comes over as a save's read does.
    const QString path = QStringLiteral("viewController.content");
    QPointer<PreviewContentView> self(this);
    evaluateInSlices(path, QStringLiteral("viewController"), [self, path, done](const ScriptResult &result) {
        const std::optional<QString> html = stringOf(path, result);
        platform::DispatchQueue::main()->async([self, done, html] {
            if (self)
                done(html);
        });
    });
}

void PreviewContentView::clipObjectIds(std::function<void(std::optional<QStringList>)> done)
{
    callFunction(QStringLiteral("viewController.clipObjectIds"), {}, [done](const ScriptResult &result) {
        QStringList keys;
        bool valid = result.ok && result.value.isArray();
        for (const QJsonValue &key : result.value.toArray()) {
            valid = valid && key.isString();
            keys.append(key.toString());
        }
        if (!valid) {
            TW_LOG_ERROR(QStringLiteral("error parsing clip objects ids: %1")
                             .arg(result.ok ? QStringLiteral("not a list of keys") : result.error));
            done(std::nullopt);
            return;
        }
        done(keys);
    });
}

void PreviewContentView::highlight(std::function<void(std::optional<QString>)> done)
{
    stringCall(QStringLiteral("viewHighlighter.export"), {}, std::move(done));
}

void PreviewContentView::setHighlight(const QString &exportText)
{
    callFunction(QStringLiteral("viewHighlighter.import"), {exportText});
}

void PreviewContentView::setHighlightTextColorHexString(const QString &textColor,
                                                        const QString &backgroundColor)
{
    callFunction(QStringLiteral("viewHighlighter.setHighlightColor"),
                 {QJsonObject{{QStringLiteral("highlightColor"), QLatin1Char('#') + backgroundColor},
                              {QStringLiteral("highlightTextColor"), QLatin1Char('#') + textColor}}});
}

void PreviewContentView::contentWithClip(const TWClip &clip, std::function<void(std::optional<QString>)> done)
{
    stringCall(QStringLiteral("viewController.contentOfClip"), {clip.key()}, std::move(done));
}

void PreviewContentView::contentTextWithClip(const TWClip &clip,
                                             std::function<void(std::optional<QString>)> done)
{
    stringCall(QStringLiteral("viewController.contentTextOfClip"), {clip.key()}, std::move(done));
}

void PreviewContentView::isContentEmptyWithClip(const TWClip &clip,
                                                std::function<void(std::optional<bool>)> done)
{
    contentWithClip(clip, [done](const std::optional<QString> &html) {
        if (!html)
            done(std::nullopt);
        else
            done(isEmptyClipHtml(*html));
    });
}

bool PreviewContentView::isEmptyClipHtml(const QString &html)
{
    const QString trimmed = html.trimmed();
    const QString lower = trimmed.toLower();
    return trimmed.isEmpty() || trimmed == QLatin1String("undefined") || lower == QLatin1String("<br>") ||
           lower == QLatin1String("<br/>");
}

void PreviewContentView::setArrangeModeEnabled(bool enabled)
{
    m_arranging = enabled;
    if (!enabled)
        m_wheelDuringDrag.reset();
    else if (!m_wheelDuringDrag && QGuiApplication::platformName() == QLatin1String("xcb"))
        m_wheelDuringDrag = std::make_unique<WheelDuringDrag>(this);
    if (enabled)
        m_webView->clearFocus();
    callFunction(QStringLiteral("viewController.setArrangeMode"), {enabled});
    updateToolbarVisibility();
}

void PreviewContentView::setEditable(bool editable)
{
    m_editable = editable;
    callFunction(QStringLiteral("viewController.setEditable"), {editable});
    updateToolbarVisibility();
}

void PreviewContentView::trigger(const QString &event, const QJsonArray &arguments)
{
    callFunction(QStringLiteral("$.event.trigger"), {event, arguments});
}

void PreviewContentView::highlightSelectedText()
{
    trigger(QStringLiteral("highlight-toggle"), {});
}

void PreviewContentView::refreshToolbarButtonsStatus()
{
    QPointer<TWBrowserToolbar> toolbar(m_editingToolbar);
    callFunction(QStringLiteral("viewController.canRedo"), {}, [toolbar](const ScriptResult &result) {
        if (toolbar)
            toolbar->redoButton()->setEnabled(result.ok && result.value.toBool());
    });
    callFunction(QStringLiteral("viewController.canUndo"), {}, [toolbar](const ScriptResult &result) {
        if (toolbar)
            toolbar->undoButton()->setEnabled(result.ok && result.value.toBool());
    });
}

void PreviewContentView::readPageContents(std::function<void(const PageContents &)> done)
{
    QPointer<PreviewContentView> self(this);
    evaluateInSlices(QString::fromUtf8(kReadPageContents), QStringLiteral("null"),
                     [self, done](const ScriptResult &result) {
                         const PageContents contents = pageContentsOf(result);
                         platform::DispatchQueue::main()->async([self, done, contents] {
                             if (!self)
                                 return;
                             if (!contents.ok && self->m_alertPresenter)
                                 self->m_alertPresenter->presentAlert(self, saveFailedAlert(), {});
                             done(contents);
                         });
                     });
}

void PreviewContentView::evaluateInSlices(const QString &functionSource, const QString &receiver,
                                          std::function<void(const ScriptResult &)> parsed)
{
    // The engine hands an answer over as one text made on the main thread, so the page keeps the
    // answer (made in one evaluation, as the page stood) and gives it in slices; it is joined and
    // taken apart off the main thread.
    const QString slot = QStringLiteral("__tarnwickRead%1").arg(++m_readNumber);
    const QString keep =
        QStringLiteral("(function () { var text = %1; window.%2 = text; return text.length; })()")
            .arg(scriptFor(functionSource, receiver, {}), slot);
    QPointer<PreviewContentView> self(this);
    m_page->runJavaScript(keep, QWebEngineScript::MainWorld, [self, slot, parsed](const QVariant &length) {
        if (!self)
            return;
        if (!length.canConvert<qint64>() || length.typeId() == QMetaType::QString) {
            platform::DispatchQueue::global()->async([parsed] { parsed(resultOf(QVariant())); });
            return;
        }
        auto parts = std::make_shared<QStringList>();
        self->readSlices(slot, length.toLongLong(), 0, parts, parsed);
    });
}

void PreviewContentView::readSlices(const QString &slot, qint64 length, qint64 offset,
                                    const std::shared_ptr<QStringList> &parts,
                                    const std::function<void(const ScriptResult &)> &parsed)
{
    // A slice never ends between the two halves of a surrogate pair (the page's JSON has no lone
    // ones), and the last one lets go of the kept text.
    constexpr qint64 kSliceLength = 256 * 1024;
    const QString script =
        QStringLiteral(
            "(function (offset, size) { var text = window.%1; if (typeof text !== 'string') return null;"
            " var end = Math.min(text.length, offset + size);"
            " if (end < text.length && (text.charCodeAt(end - 1) & 0xfc00) === 0xd800) end--;"
            " var slice = text.slice(offset, end);"
            " if (end >= text.length) delete window.%1;"
            " return [end, slice]; })(%2, %3)")
            .arg(slot)
            .arg(offset)
            .arg(kSliceLength);
    QPointer<PreviewContentView> self(this);
    m_page->runJavaScript(
        script, QWebEngineScript::MainWorld,
        [self, slot, length, offset, parts, parsed](const QVariant &answer) {
            if (!self)
                return;
            // The page says where the slice ended: its own count of units.
            const QVariantList pair = answer.toList();
            const qint64 next = pair.size() == 2 ? pair.at(0).toLongLong() : -1;
            if (pair.size() != 2 || pair.at(1).typeId() != QMetaType::QString || next <= offset) {
                platform::DispatchQueue::global()->async([parsed] { parsed(resultOf(QVariant())); });
                return;
            }
            parts->append(pair.at(1).toString());
            if (next < length) {
                self->readSlices(slot, length, next, parts, parsed);
                return;
            }
            platform::DispatchQueue::global()->async(
                [parts, parsed] { parsed(resultOf(QVariant(parts->join(QString())))); });
        });
}

PreviewContentView::PageContents PreviewContentView::pageContentsOf(const ScriptResult &result)
{
    PageContents contents;
    const QJsonObject object = result.value.toObject();
    const QJsonValue ids = object.value(QStringLiteral("clipObjectIds"));
    if (!result.ok || !ids.isArray()) {
        contents.error = result.ok ? QStringLiteral("the page's clip keys are not a list") : result.error;
        TW_LOG_ERROR(QStringLiteral("error parsing clip objects ids: %1").arg(contents.error));
        return contents;
    }
    for (const QJsonValue &id : ids.toArray())
        contents.clipObjectIds.append(id.toString());
    for (const QJsonValue &value : object.value(QStringLiteral("clips")).toArray()) {
        const QJsonObject clip = value.toObject();
        ClipContent read{clip.value(QStringLiteral("key")).toString(),
                         clip.value(QStringLiteral("html")).toString(),
                         clip.value(QStringLiteral("text")).toString()};
        read.empty = isEmptyClipHtml(read.html);
        contents.clips.append(read);
    }
    contents.highlight = object.value(QStringLiteral("highlight")).toString();
    contents.edits = object.value(QStringLiteral("edits")).toInteger();
    contents.ok = true;
    return contents;
}

TWAlert PreviewContentView::saveFailedAlert()
{
    return TWAlert{
        QStringLiteral("Sorry, an unexpected error occurred"),
        QStringLiteral("Please try again later. If the error persists, please contact support for help."),
        tr("OK"),
        {}};
}

QList<QAction *> PreviewContentView::editMenuActions() const
{
    // Cutting and pasting go through the keyboard only: pasted markup would bypass the page's
    // cleaning of clip content.
    QList<QAction *> actions{m_page->action(QWebEnginePage::Copy), m_page->action(QWebEnginePage::SelectAll)};
    if (m_editable && !m_arranging) {
        actions << m_page->action(QWebEnginePage::ToggleBold) << m_page->action(QWebEnginePage::ToggleItalic)
                << m_page->action(QWebEnginePage::ToggleUnderline) << m_highlightAction;
    }
    return actions;
}

void PreviewContentView::updateToolbarVisibility()
{
    m_editingToolbar->setVisible(m_editable && !m_arranging && m_focused);
}

// ---- toolbar -----------------------------------------------------------------------------------

void PreviewContentView::browserToolbarDidTappedDoneButton(TWBrowserToolbar *)
{
    m_webView->clearFocus();
    m_focused = false;
    updateToolbarVisibility();
}

void PreviewContentView::browserToolbarDidTappedStrikethroughButton(TWBrowserToolbar *)
{
    trigger(QStringLiteral("formatting"), {QStringLiteral("strikeThrough")});
}

void PreviewContentView::browserToolbarDidTappedBoldButton(TWBrowserToolbar *)
{
    trigger(QStringLiteral("formatting"), {QStringLiteral("bold")});
}

void PreviewContentView::browserToolbarDidTappedItalicButton(TWBrowserToolbar *)
{
    trigger(QStringLiteral("formatting"), {QStringLiteral("italic")});
}

void PreviewContentView::browserToolbarDidTappedUndoButton(TWBrowserToolbar *)
{
    trigger(QStringLiteral("formatting"), {QStringLiteral("undo")});
}

void PreviewContentView::browserToolbarDidTappedRedoButton(TWBrowserToolbar *)
{
    trigger(QStringLiteral("formatting"), {QStringLiteral("redo")});
}

void PreviewContentView::browserToolbarDidTappedHighlightButton(TWBrowserToolbar *)
{
    highlightSelectedText();
}

#include "PreviewContentView.moc"
