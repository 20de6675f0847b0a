// The session page in a real web engine: a session of three clips (a text with an address and
// markup, an image, a web clip carrying script) rendered, read, edited, highlighted and saved through
// the page view, and what the page may not do (navigate, run a clip's script, reach the network).
#include "PreviewTestSupport.h"

#include "Helpers/TWTextHelpers.h"
#include "Models/ClipDataObject.h"
#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "Views/PreviewContentView.h"
#include "Views/PreviewRemoteImages.h"
#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <atomic>
#include <memory>
#include <ostream>

#include <sys/inotify.h>
#include <unistd.h>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.left(300).toStdString() << '"';
}

// The test names of PeerRuleTestSupport.h resolve here; every other name as ever.
extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res)
{
    return testsupport::peerRuleGetaddrinfo(node, service, hints, res);
}

namespace {

// A 40 x 30 picture as a server would send it.
QByteArray remotePicturePng()
{
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    return picture.save(&buffer, "PNG") ? png : QByteArray();
}

class RecordingPresenter : public TWAlertPresenter
{
public:
    void presentAlert(QWidget *, const TWAlert &alert, Answer) override { alerts.append(alert); }
    QList<TWAlert> alerts;
};

class PreviewPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_log = platform::Logging::setUpForTesting();
        TWClip::setDataFileDirectoryForTesting(m_dir.path(QStringLiteral("Clip")));
        CreateWebClipTempFileOperation::setTemporaryDirectoryForTesting(m_dir.path(QStringLiteral("images")));

        text = std::make_shared<TWClip>();
        text->setKind(TWClipKindText);
        text->setText(QStringLiteral("See https://example.com/a for <b>not bold</b> text"));

        image = std::make_shared<TWClip>();
        image->setKind(TWClipKindImage);
        image->setDataFilename(image->key() + QStringLiteral(".data"));
        writeImage(image->dataURL().toLocalFile());

        web = std::make_shared<TWClip>();
        web->setKind(TWClipKindWeb);
        web->setHtml(QStringLiteral("<div><p>A web clip with <a href=\"https://example.com/elsewhere\">a "
                                    "link</a> and words to mark.</p>"
                                    "<script>window.ranInlineScript = true;</script>"
                                    "<img src=\"missing.png\" onerror=\"window.ranOnError = true\" />"
                                    "<a href=\"javascript:window.ranAddress = true\">run</a></div>"));

        session = std::make_shared<TWClipSession>();
        session->setTitle(QStringLiteral("Three clips"));

        view = std::make_unique<PreviewContentView>();
        view->resize(360, 560);
        view->setAlertPresenter(&presenter);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        load({text, image, web});
    }

    void TearDown() override
    {
        view.reset();
        TWClip::fileQueue()->sync([] {});
        TWClip::setDataFileDirectoryForTesting(QString());
        CreateWebClipTempFileOperation::setTemporaryDirectoryForTesting(QString());
    }

    static void writeImage(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QImage picture(120, 60, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        QPainter(&picture).fillRect(20, 15, 80, 30, QColor(250, 200, 40));
        ASSERT_TRUE(picture.save(path, "PNG"));
    }

    void load(const TWClip::List &clips)
    {
        QSignalSpy loaded(view.get(), &PreviewContentView::pageLoaded);
        view->setSession(session, clips);
        ASSERT_TRUE(testsupport::waitFor([&] { return !loaded.isEmpty(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(loaded.last().at(0).toBool());
    }

    PreviewContentView::ScriptResult call(const QString &path, const QJsonArray &arguments = {},
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const previewtest::AnswerSlot<PreviewContentView::ScriptResult> slot;
        view->callFunction(path, arguments, slot.setter());
        EXPECT_TRUE(slot.wait(timeout));
        return slot.answer().value_or(PreviewContentView::ScriptResult{});
    }

    // Test-only set-up of the page (selections, tampering); the view itself never runs free text.
    QVariant run(const QString &script) { return previewtest::runInPage(view->webView(), script); }

    QString clipHtml(const TWClip::Ptr &clip)
    {
        return call(QStringLiteral("viewController.contentOfClip"), {clip->key()}).value.toString();
    }
    QString clipText(const TWClip::Ptr &clip)
    {
        return call(QStringLiteral("viewController.contentTextOfClip"), {clip->key()}).value.toString();
    }

    // `markup` as the page's own parser writes it back: how a clip that came as `markup` reads.
    QString asThePageReadsIt(const QString &markup)
    {
        const QString argument =
            QString::fromUtf8(QJsonDocument(QJsonArray{markup}).toJson(QJsonDocument::Compact))
                .mid(1)
                .chopped(1);
        return run(QStringLiteral("(function (markup) { var t = document.createElement('template'); "
                                  "t.innerHTML = markup; return t.innerHTML; })(%1)")
                       .arg(argument))
            .toString();
    }
    // The note the page gives (highlights folded in), or nothing when it gave none in time.
    std::optional<QString> noteContent()
    {
        const previewtest::AnswerSlot<std::optional<QString>> slot;
        view->content(slot.setter());
        if (!slot.wait(std::chrono::seconds(30)))
            return std::nullopt;
        return slot.answer()->value_or(QString());
    }

    // Selects the word in the clip and focuses it.
    void selectWord(const TWClip::Ptr &clip, const QString &word)
    {
        ASSERT_TRUE(run(previewtest::selectWordScript(clip->key(), word)).toBool()) << word.toStdString();
    }

    testsupport::TempDir m_dir;
    std::shared_ptr<platform::CaptureSink> m_log;
    RecordingPresenter presenter;
    TWClip::Ptr text, image, web;
    TWClipSession::Ptr session;
    std::unique_ptr<PreviewContentView> view;
};

TEST_F(PreviewPageTest, ReadsClipKeysAndContentInPageOrder)
{
    std::optional<QStringList> keys;
    view->clipObjectIds([&](std::optional<QStringList> answer) { keys = std::move(answer); });
    ASSERT_TRUE(testsupport::waitFor([&] { return keys.has_value(); }));
    EXPECT_EQ(*keys, (QStringList{text->key(), image->key(), web->key()}));

    // The text's markup is text, its address a link.
    EXPECT_EQ(clipText(text), QStringLiteral("See https://example.com/a for <b>not bold</b> text"));
    EXPECT_TRUE(clipHtml(text).contains(QStringLiteral("<a href=\"https://example.com/a\">")));
    EXPECT_FALSE(clipHtml(text).contains(QStringLiteral("<b>")));
    EXPECT_TRUE(clipHtml(image).contains(QStringLiteral("<img")));
    EXPECT_EQ(run(QStringLiteral("document.querySelector('div.clip img').naturalWidth")).toInt(), 120);

    // A key the page does not know reads empty; an answer of undefined is told apart from an exception.
    const auto unknown =
        call(QStringLiteral("viewController.contentOfClip"), {QStringLiteral("no-such-key")});
    EXPECT_TRUE(unknown.ok);
    EXPECT_EQ(unknown.value.toString(), QString());
    const auto undefinedAnswer = call(QStringLiteral("viewController.setEditable"), {true});
    EXPECT_TRUE(undefinedAnswer.ok);
    EXPECT_FALSE(undefinedAnswer.defined);
    const auto thrown = call(QStringLiteral("viewController.noSuchFunction"));
    EXPECT_FALSE(thrown.ok);
    EXPECT_FALSE(thrown.error.isEmpty());

    // One read for a save: keys, each clip's HTML and text, the highlights.
    std::optional<PreviewContentView::PageContents> contents;
    view->readPageContents([&](const PreviewContentView::PageContents &read) { contents = read; });
    ASSERT_TRUE(testsupport::waitFor([&] { return contents.has_value(); }));
    ASSERT_TRUE(contents->ok) << contents->error.toStdString();
    EXPECT_EQ(contents->clipObjectIds, (QStringList{text->key(), image->key(), web->key()}));
    ASSERT_EQ(contents->clips.size(), 3);
    EXPECT_FALSE(contents->clips[0].empty);
    EXPECT_FALSE(contents->clips[1].empty); // an image has no text but is not empty
    EXPECT_TRUE(contents->clips[2].text.contains(QStringLiteral("words to mark")));
    EXPECT_TRUE(presenter.alerts.isEmpty());
}

TEST(PreviewClipEmptinessTest, LineBreaksAndUndefinedCountAsEmpty)
{
    for (const QString &empty :
         {QString(), QStringLiteral(""), QStringLiteral(" <BR/> "), QStringLiteral("<br>"),
          QStringLiteral("\n<Br>\n"), QStringLiteral("undefined")})
        EXPECT_TRUE(PreviewContentView::isEmptyClipHtml(empty)) << empty.toStdString();
    for (const QString &content :
         {QStringLiteral("<br><br>"), QStringLiteral("x"), QStringLiteral("<img src=\"a\" />")})
        EXPECT_FALSE(PreviewContentView::isEmptyClipHtml(content)) << content.toStdString();
}

TEST_F(PreviewPageTest, ClipScriptNeverRunsAndIsNotSaved)
{
    EXPECT_EQ(run(QStringLiteral("[window.ranInlineScript, window.ranOnError, "
                                 "window.ranAddress].every(function (v) { return v === undefined; })"))
                  .toBool(),
              true);
    run(QStringLiteral(
        "Array.prototype.forEach.call(document.querySelectorAll('a'), function (a) { a.click(); })"));
    EXPECT_EQ(run(QStringLiteral("window.ranAddress === undefined")).toBool(), true);
    const QString html = clipHtml(web);
    EXPECT_FALSE(html.contains(QStringLiteral("<script"), Qt::CaseInsensitive)) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("onerror"), Qt::CaseInsensitive));
    EXPECT_FALSE(html.contains(QStringLiteral("javascript:"), Qt::CaseInsensitive));
    EXPECT_EQ(view->webView()->url(), view->pageUrl());
}

// The page's policy on its own, whatever the page's script cleans: markup added later can bring
// neither inline script nor handlers, and text is never evaluated as script.
TEST_F(PreviewPageTest, ThePagePolicyAllowsOnlyThePagesOwnScript)
{
    // The page's own script ran: it comes from the program, never inline.
    EXPECT_EQ(run(QStringLiteral("Array.prototype.every.call(document.scripts, function (s) {"
                                 " return s.src.indexOf('qrc:') === 0 && s.textContent === ''; })"))
                  .toBool(),
              true);
    EXPECT_EQ(run(QStringLiteral("typeof viewController.clipObjectIds")).toString(),
              QStringLiteral("function"));

    run(QStringLiteral(
        "window.errored = false;"
        "var script = document.createElement('script'); script.textContent = 'window.ranInline = true;';"
        "document.body.appendChild(script);"
        "var image = document.createElement('img');"
        "image.addEventListener('error', function () { window.errored = true; });"
        "image.setAttribute('onerror', 'window.ranHandler = true');"
        "image.src = 'missing-picture.png'; document.body.appendChild(image);"
        "try { eval('window.ranEval = true'); } catch (e) {}"
        "try { new Function('window.ranFunction = true')(); } catch (e) {}"
        "true"));
    ASSERT_TRUE(testsupport::waitFor([&] { return run(QStringLiteral("window.errored")).toBool(); }));
    EXPECT_EQ(run(QStringLiteral("[window.ranInline, window.ranHandler, window.ranEval, window.ranFunction]"
                                 ".every(function (v) { return v === undefined; })"))
                  .toBool(),
              true);

    // Whoever reaches the page's channel finds two methods of the program's object besides the one
    // every channel object has (the toolbar's refresh, and the word that a page's text is in, which
    // counts only for the page shown and only once), and that one cannot take the object away.
    QSignalSpy changed(view.get(), &PreviewContentView::contentChanged);
    run(QStringLiteral(
        "window.members = null; new QWebChannel(qt.webChannelTransport, function (channel) {"
        " var bridge = channel.objects.tarnwickBridge;"
        " var helpers = ['unwrapQObject', 'unwrapProperties', 'propertyUpdate', 'signalEmitted'];"
        " window.members = Object.keys(bridge).filter(function (k) {"
        " return typeof bridge[k] === 'function' && k.indexOf('__') !== 0 && k.indexOf('(') < 0 && "
        "helpers.indexOf(k) < 0;"
        " }).sort().join(',');"
        " bridge.deleteLater(); Tarnwick.contentChanged(); });"
        "true"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !run(QStringLiteral("window.members")).isNull(); }));
    EXPECT_EQ(run(QStringLiteral("window.members")).toString(),
              QStringLiteral("contentChanged,deleteLater,pageReady"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !changed.isEmpty(); }));
    run(QStringLiteral("Tarnwick.contentChanged(); true"));
    ASSERT_TRUE(testsupport::waitFor([&] { return changed.size() == 2; }));
}

// A click on a link, as the user makes it, leaves the page where it is; should the page's own handling
// of clicks be lost, the view still refuses the navigation.
TEST_F(PreviewPageTest, ALinkClickIsRefused)
{
    view->setEditable(false);
    QSignalSpy refused(view.get(), &PreviewContentView::navigationRefused);
    run(QStringLiteral("window.clicks = []; window.addEventListener('click', function (event) {"
                       " window.clicks.push(event.defaultPrevented); });"));
    const QVariantList box =
        run(QStringLiteral(
                "(function () { var a = document.querySelector('a[href=\"https://example.com/elsewhere\"]');"
                " a.scrollIntoView(); var r = a.getBoundingClientRect();"
                " return [r.left + r.width / 2, r.top + r.height / 2]; })()"))
            .toList();
    ASSERT_EQ(box.size(), 2);
    QWidget *input = view->webView()->focusProxy();
    ASSERT_NE(input, nullptr);
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(int(box[0].toDouble()), int(box[1].toDouble())));
    ASSERT_TRUE(
        testsupport::waitFor([&] { return run(QStringLiteral("window.clicks.length")).toInt() > 0; }));
    EXPECT_TRUE(run(QStringLiteral("window.clicks[0]")).toBool()); // nothing will follow the click
    EXPECT_EQ(view->webView()->url(), view->pageUrl());

    run(QStringLiteral(
        "window.addEventListener('click', function (event) { event.stopPropagation(); }, true);"
        "document.querySelector('a[href=\"https://example.com/elsewhere\"]').click();"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !refused.isEmpty(); }));
    EXPECT_EQ(refused.first().at(0).toUrl(), QUrl(QStringLiteral("https://example.com/elsewhere")));
    EXPECT_EQ(call(QStringLiteral("viewController.clipObjectIds")).value.toArray().size(), 3);
}

TEST_F(PreviewPageTest, RefusesNavigationWindowsAndTheNetwork)
{
    QSignalSpy refused(view.get(), &PreviewContentView::navigationRefused);
    const QUrl page = view->pageUrl();
    // A link click as the user makes it, on a page that cannot be edited.
    view->setEditable(false);
    run(QStringLiteral("window.location.href = 'https://example.com/elsewhere'"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !refused.isEmpty(); }));
    EXPECT_EQ(refused.first().at(0).toUrl(), QUrl(QStringLiteral("https://example.com/elsewhere")));
    EXPECT_EQ(run(QStringLiteral("window.open('https://example.com/popup') === null")).toBool(), true);
    EXPECT_EQ(view->webView()->url(), page);
    EXPECT_EQ(call(QStringLiteral("viewController.clipObjectIds")).value.toArray().size(),
              3); // still our page

    // The page object has one member, and no way to post anything else.
    EXPECT_EQ(run(QStringLiteral("Object.keys(Tarnwick).join(',')")).toString(),
              QStringLiteral("contentChanged"));
    EXPECT_EQ(run(QStringLiteral("typeof App")).toString(), QStringLiteral("undefined"));
}

TEST_F(PreviewPageTest, EditingFormattingAndUndo)
{
    QSignalSpy changed(view.get(), &PreviewContentView::contentChanged);
    view->webView()->setFocus();
    view->activateWindow();
    selectWord(web, QStringLiteral("words"));
    view->browserToolbarDidTappedBoldButton(view->editingToolbar());
    ASSERT_TRUE(testsupport::waitFor([&] { return clipHtml(web).contains(QStringLiteral("<b>words</b>")); }))
        << clipHtml(web).toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return !changed.isEmpty(); }));
    ASSERT_TRUE(testsupport::waitFor([&] { return view->editingToolbar()->undoButton()->isEnabled(); }));
    EXPECT_FALSE(view->editingToolbar()->redoButton()->isEnabled());

    view->browserToolbarDidTappedUndoButton(view->editingToolbar());
    ASSERT_TRUE(testsupport::waitFor([&] { return view->editingToolbar()->redoButton()->isEnabled(); }));
    EXPECT_FALSE(clipHtml(web).contains(QStringLiteral("<b>words</b>")));

    // Typing reaches an editable clip and not one that is no longer editable.
    QWidget *input = view->webView()->focusProxy();
    ASSERT_NE(input, nullptr);
    selectWord(text, QStringLiteral("bold"));
    QTest::keyClicks(input, QStringLiteral("XY"));
    ASSERT_TRUE(testsupport::waitFor([&] { return clipText(text).contains(QStringLiteral("not XY")); }))
        << clipText(text).toStdString();
    view->setEditable(false);
    selectWord(text, QStringLiteral("text"));
    QTest::keyClicks(input, QStringLiteral("QQ"));
    // Editable again, a later typing shows up; the page handles key events in order, so by then the
    // earlier ones were handled too.
    view->setEditable(true);
    selectWord(text, QStringLiteral("text"));
    QTest::keyClicks(input, QStringLiteral("ZZ"));
    ASSERT_TRUE(testsupport::waitFor([&] { return clipText(text).contains(QStringLiteral("ZZ")); }));
    EXPECT_FALSE(clipText(text).contains(QStringLiteral("QQ"))) << clipText(text).toStdString();
    view->setEditable(false);
    EXPECT_TRUE(view->editingToolbar()->isHidden());
}

TEST_F(PreviewPageTest, ToolbarAndEditMenuWhileEditing)
{
    view->webView()->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return view->editingToolbar()->isVisible(); }));
    const QList<QAction *> menu = view->editMenuActions();
    EXPECT_FALSE(menu.contains(view->webView()->page()->action(QWebEnginePage::Cut)));
    EXPECT_FALSE(menu.contains(view->webView()->page()->action(QWebEnginePage::Paste)));
    EXPECT_TRUE(menu.contains(view->webView()->page()->action(QWebEnginePage::Copy)));

    selectWord(web, QStringLiteral("mark"));
    view->highlightSelectedText();
    ASSERT_TRUE(testsupport::waitFor([&] { return clipHtml(web).contains(QStringLiteral("tw-highlight")); }));
    const QString path =
        QDir(QStringLiteral(TARNWICK_SCREENSHOT_DIR)).filePath(QStringLiteral("preview_page.png"));
    QDir().mkpath(QFileInfo(path).path());
    QTest::qWait(200); // let the compositor draw the last frame for the picture
    view->grab().save(path);

    view->editingToolbar()->doneButton()->trigger(); // done closes the editing
    EXPECT_TRUE(view->editingToolbar()->isHidden());
    view->webView()->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return view->editingToolbar()->isVisible(); }));
    view->setArrangeModeEnabled(true);
    EXPECT_TRUE(view->editingToolbar()->isHidden());
    EXPECT_EQ(run(QStringLiteral("document.querySelector('div.clip').getAttribute('draggable')")).toString(),
              QStringLiteral("true"));
}

TEST_F(PreviewPageTest, HighlightsSurviveAReloadAndFlattenToStyles)
{
    selectWord(web, QStringLiteral("words"));
    view->highlightSelectedText();
    selectWord(text, QStringLiteral("example"));
    view->highlightSelectedText();
    std::optional<QString> exported;
    ASSERT_TRUE(testsupport::waitFor([&] { return clipHtml(web).contains(QStringLiteral("tw-highlight")); }));
    view->highlight([&](std::optional<QString> text) { exported = std::move(text); });
    ASSERT_TRUE(testsupport::waitFor([&] { return exported.has_value(); }));
    ASSERT_TRUE(exported->contains(web->key()));

    session->setHighlight(*exported);
    load({text, image, web});
    std::optional<QString> again;
    view->highlight([&](std::optional<QString> text) { again = std::move(text); });
    ASSERT_TRUE(testsupport::waitFor([&] { return again.has_value(); }));
    EXPECT_EQ(*again, *exported);

    std::optional<QString> body;
    view->content([&](std::optional<QString> html) { body = std::move(html); });
    ASSERT_TRUE(testsupport::waitFor([&] { return body.has_value(); }));
    EXPECT_FALSE(body->contains(QStringLiteral("tw-highlight")));
    EXPECT_TRUE(body->contains(QStringLiteral("background-color")));
    EXPECT_FALSE(body->contains(QStringLiteral("contenteditable")));
}

TEST_F(PreviewPageTest, ArgumentsAndSavedHighlightsAreDataNotScript)
{
    const QString nasty =
        QStringLiteral("\")\\\n'); window.taken = true; //</script><script>window.taken = true</script>") +
        QChar(0x2028) + QStringLiteral("'); window.taken = true; //") + QChar(0x2029);
    const auto echoed = call(QStringLiteral("String"), {nasty});
    ASSERT_TRUE(echoed.ok);
    EXPECT_EQ(echoed.value.toString(), nasty);
    EXPECT_TRUE(call(QStringLiteral("viewHighlighter.import"), {nasty}).ok);

    session->setHighlight(nasty);
    load({text, image, web});
    EXPECT_EQ(run(QStringLiteral("document.body.getAttribute('data-highlight')")).toString(), nasty);
    EXPECT_EQ(run(QStringLiteral("window.taken === undefined")).toBool(), true);
    EXPECT_EQ(call(QStringLiteral("viewController.clipObjectIds")).value.toArray().size(), 3);
}

// Whatever a clip carries that would fetch from elsewhere (images, style sheets, scripts, frames,
// plug-ins, a refresh, a base address, a form, script calls) never reaches a server, even one on this
// machine; a script of the program's own world, which the page's policy does not cover, does not either.
// Of everything clip markup and scripts may ask the network for, only pictures are fetched, as the note
// will show them: without cookies or a referrer, and nothing else reaches a server.
TEST_F(PreviewPageTest, ClipMarkupReachesAServerOnlyForPictures)
{
    QMutex mutex;
    QList<testsupport::TestHttpServer::Request> requests;
    testsupport::TestHttpServer server(
        [&](testsupport::TestHttpServer::Exchange &exchange) {
            {
                QMutexLocker lock(&mutex);
                requests.append(exchange.request());
            }
            exchange.respond(200, "text/plain", "reached", {{"Set-Cookie", "visit=1; Path=/"}});
        },
        testsupport::TestHttpServer::Serving::Concurrently);
    const testsupport::PublicPeerForTesting onTheWeb(server.port());
    const QString at = server.url().toString();
    auto hostile = std::make_shared<TWClip>();
    hostile->setKind(TWClipKindWeb);
    hostile->setHtml(
        QStringLiteral(
            "<base href=\"%1base/\" /><meta http-equiv=\"refresh\" content=\"0; url=%1refresh\" />"
            "<link rel=\"stylesheet\" href=\"%1sheet.css\" /><link rel=\"prefetch\" href=\"%1prefetch\" />"
            "<p>Words <img src=\"%1image.png\" />"
            "<img src=\"relative.png\" /></p><script src=\"%1script.js\"></script>"
            "<iframe src=\"%1frame\"></iframe><object data=\"%1object\"></object><embed src=\"%1embed\" />"
            "<video src=\"%1video\"></video>"
            "<form action=\"%1form\"><input name=\"a\" value=\"b\" /></form>")
            .arg(at));
    load({hostile});

    run(QStringLiteral("document.querySelectorAll('form').forEach(function (f) { f.submit(); })"));
    const QString fetches =
        QStringLiteral("window.settled = false;"
                       "Promise.allSettled([fetch('%1fetch'), fetch('%1beacon', {mode: 'no-cors'})])"
                       ".then(function () { window.settled = true; });"
                       "true")
            .arg(at);
    run(fetches);
    const previewtest::AnswerSlot<QVariant> isolated;
    view->webView()->page()->runJavaScript(fetches, QWebEngineScript::ApplicationWorld, isolated.setter());
    ASSERT_TRUE(isolated.wait());
    const auto settled = [&](QWebEngineScript::ScriptWorldId world) {
        const previewtest::AnswerSlot<QVariant> answer;
        view->webView()->page()->runJavaScript(QStringLiteral("window.settled === true"), world,
                                               answer.setter());
        return answer.wait() && answer.answer()->toBool();
    };
    ASSERT_TRUE(testsupport::waitFor([&] { return settled(QWebEngineScript::MainWorld); }));
    ASSERT_TRUE(testsupport::waitFor([&] { return settled(QWebEngineScript::ApplicationWorld); }));
    // The picture's request, and it alone. Two frames later every image and style of the page was
    // looked for; the clip's refresh and base address were cleaned away before they were part of the
    // page; the form's submission goes nowhere.
    ASSERT_TRUE(testsupport::waitFor([&] {
        QMutexLocker lock(&mutex);
        return !requests.isEmpty();
    }));
    run(QStringLiteral("new Image().src = '%1script-image.png'; window.framed = false; requestAnimationFrame("
                       "function () { requestAnimationFrame(function () { window.framed = true; }); }); true")
            .arg(at));
    ASSERT_TRUE(testsupport::waitFor([&] { return run(QStringLiteral("window.framed")).toBool(); }));
    ASSERT_TRUE(testsupport::waitFor([&] {
        QMutexLocker lock(&mutex);
        return requests.size() >= 2;
    }));
    QMutexLocker lock(&mutex);
    QStringList targets;
    for (const testsupport::TestHttpServer::Request &request : requests) {
        targets.append(QString::fromLatin1(request.target));
        EXPECT_EQ(request.method, "GET");
        EXPECT_TRUE(request.header("Cookie").isEmpty());
        EXPECT_TRUE(request.header("Referer").isEmpty());
        EXPECT_FALSE(request.header("Accept").contains("text/html"));
    }
    targets.sort();
    EXPECT_EQ(targets, (QStringList{QStringLiteral("/image.png"), QStringLiteral("/script-image.png")}));
    EXPECT_EQ(view->webView()->url(), view->pageUrl());
}

// A picture that stays on the web shows in the preview when it is one; a page that is no picture, or a
// picture larger than the cap, shows nothing.
TEST_F(PreviewPageTest, RemotePicturesShowWhenTheyArePictures)
{
    const QByteArray png = remotePicturePng();
    ASSERT_FALSE(png.isEmpty());
    testsupport::TestHttpServer server(
        [&](testsupport::TestHttpServer::Exchange &exchange) {
            const QByteArray target = exchange.request().target;
            if (target == "/picture.png")
                exchange.respond(200, "image/png", png);
            else if (target == "/page.png")
                exchange.respond(200, "text/html", "<p>not a picture</p>");
            else if (target == "/huge.png")
                exchange.respond(200, "image/png",
                                 png + QByteArray(PreviewRemoteImages::kMaxImageBytes, 'x'));
            else
                exchange.respond(404, "text/plain", "none");
        },
        testsupport::TestHttpServer::Serving::Concurrently);
    const testsupport::PublicPeerForTesting onTheWeb(server.port());
    const QString at = server.url().toString();
    auto clip = std::make_shared<TWClip>();
    clip->setKind(TWClipKindWeb);
    clip->setHtml(QStringLiteral("<p><img src=\"%1picture.png\" /><img src=\"%1page.png\" />"
                                 "<img src=\"%1huge.png\" /><img src=\"%1gone.png\" /></p>")
                      .arg(at));
    load({clip});
    const auto settledScript = QStringLiteral("Array.prototype.every.call(document.querySelectorAll('div."
                                              "clip img'), function (i) { return i.complete; })");
    ASSERT_TRUE(testsupport::waitFor([&] { return run(settledScript).toBool(); }, std::chrono::seconds(60)));
    const auto width = [&](const QString &name) {
        return run(QStringLiteral("(function () { var i = Array.prototype.find.call("
                                  "document.querySelectorAll('div.clip img'), function (i) { "
                                  "return i.getAttribute('src').endsWith('/%1'); }); return i ? "
                                  "i.naturalWidth : -1; })()")
                       .arg(name))
            .toInt();
    };
    EXPECT_EQ(width(QStringLiteral("picture.png")), 40);
    EXPECT_EQ(width(QStringLiteral("page.png")), 0);
    EXPECT_EQ(width(QStringLiteral("huge.png")), 0);
    EXPECT_EQ(width(QStringLiteral("gone.png")), 0);
    // What the page holds, and so what is saved and sent, keeps the picture's own address.
    EXPECT_TRUE(clipHtml(clip).contains(at + QStringLiteral("picture.png")));
}

// A clip's pictures load from public servers only: every written form of this computer's address, a
// name that resolves to it and a public server's redirect to it get no request, while a public
// server's picture, on a port of its own, still shows.
TEST_F(PreviewPageTest, RemotePicturesNeverReachThisComputer)
{
    const testsupport::NoProxies direct;
    const QByteArray png = remotePicturePng();
    ASSERT_FALSE(png.isEmpty());
    // The local service a page would aim at: it records every request, and answers each with a picture
    // so that one that got through would show.
    QMutex mutex;
    QList<QByteArray> localTargets;
    testsupport::TestHttpServer local(
        [&](testsupport::TestHttpServer::Exchange &exchange) {
            {
                QMutexLocker lock(&mutex);
                localTargets.append(exchange.request().target);
            }
            exchange.respond(200, "image/png", png);
        },
        testsupport::TestHttpServer::Serving::Concurrently);
    const QString localPort = QString::number(local.port());
    testsupport::TestHttpServer web(
        [&](testsupport::TestHttpServer::Exchange &exchange) {
            if (exchange.request().target == "/away.png")
                exchange.redirect(QStringLiteral("http://127.0.0.1:%1/redirected.png?action=delete")
                                      .arg(localPort)
                                      .toLatin1());
            else
                exchange.respond(200, "image/png", png);
        },
        testsupport::TestHttpServer::Serving::Concurrently);
    const testsupport::PublicPeerForTesting onTheWeb(web.port());

    QStringList sources;
    for (const testsupport::LocalAddressForm &form : testsupport::localAddressForms())
        sources.append(form.url.arg(
            localPort,
            QStringLiteral("/%1.png?action=delete").arg(QString::fromLatin1(form.name).replace(' ', '-'))));
    sources.append(QStringLiteral("http://%1:%2/away.png")
                       .arg(QLatin1String(testsupport::kPublicStandInName), QString::number(web.port())));
    const QString publicPicture =
        QStringLiteral("http://%1:%2/public.png")
            .arg(QLatin1String(testsupport::kPublicStandInName), QString::number(web.port()));
    sources.append(publicPicture);
    QString html = QStringLiteral("<p>");
    for (const QString &source : sources)
        html += QStringLiteral("<img src=\"%1\" />").arg(source.toHtmlEscaped());
    auto clip = std::make_shared<TWClip>();
    clip->setKind(TWClipKindWeb);
    clip->setHtml(html + QStringLiteral("</p>"));
    load({clip});

    const auto settledScript = QStringLiteral("Array.prototype.every.call(document.querySelectorAll('div."
                                              "clip img'), function (i) { return i.complete; })");
    ASSERT_TRUE(testsupport::waitFor([&] { return run(settledScript).toBool(); }, std::chrono::seconds(60)));
    const QVariantList widths =
        run(QStringLiteral("Array.prototype.map.call(document.querySelectorAll('div.clip img'), "
                           "function (i) { return i.naturalWidth; })"))
            .toList();
    ASSERT_EQ(widths.size(), sources.size());
    for (qsizetype i = 0; i < sources.size(); ++i)
        EXPECT_EQ(widths.at(i).toInt(), sources.at(i) == publicPicture ? 40 : 0)
            << sources.at(i).toStdString();
    QMutexLocker lock(&mutex);
    EXPECT_TRUE(localTargets.isEmpty()) << localTargets.join(' ').toStdString();
}

// The page reads the session's own files only: its image clips' data files and the picture copies of
// its local web clips. A file named anywhere else in a clip's markup (a picture elsewhere on the disk,
// a system file, a style's background, another clip's copy) is never even opened.
TEST_F(PreviewPageTest, ThePageReadsOnlyTheSessionsOwnFiles)
{
    const QString elsewhere = m_dir.path(QStringLiteral("elsewhere/picture.png"));
    const QString background = m_dir.path(QStringLiteral("elsewhere/background.png"));
    writeImage(elsewhere);
    writeImage(background);
    auto local = std::make_shared<TWClip>();
    local->setKind(TWClipKindWeb);
    local->setUrl(QUrl::fromLocalFile(m_dir.path(QStringLiteral("notes/page.html"))).toString());
    const QString copy = CreateWebClipTempFileOperation::temporaryFilePathForResourceAtIndex(
        0, QStringLiteral("image/png"), *local);
    writeImage(copy);
    auto other = std::make_shared<TWClip>();
    const QString otherCopy = CreateWebClipTempFileOperation::temporaryFilePathForResourceAtIndex(
        0, QStringLiteral("image/png"), *other);
    writeImage(otherCopy);
    const auto address = [](const QString &path) {
        return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    };
    local->setHtml(QStringLiteral("<p>Notes <img src=\"%1\" /></p>").arg(address(copy)));
    auto hostile = std::make_shared<TWClip>();
    hostile->setKind(TWClipKindWeb);
    hostile->setHtml(
        QStringLiteral("<p>Words <img src=\"%1\" /><img src=\"file:///etc/hostname\" />"
                       "<img src=\"%2\" /></p>"
                       "<div style=\"width: 20px; height: 20px; background-image: url(%3)\"></div>")
            .arg(address(elsewhere), address(otherCopy), address(background)));

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const QString &path : {elsewhere, background, otherCopy})
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_OPEN), 0);
    load({image, local, hostile});
    const auto settledScript = QStringLiteral("Array.prototype.every.call(document.querySelectorAll('div."
                                              "clip img'), function (i) { return i.complete; })");
    ASSERT_TRUE(testsupport::waitFor([&] { return run(settledScript).toBool(); }, std::chrono::seconds(60)));
    // Two frames later the styles were applied and their pictures asked for.
    run(QStringLiteral("window.framed = false; requestAnimationFrame(function () { "
                       "requestAnimationFrame(function () { window.framed = true; }); }); true"));
    ASSERT_TRUE(testsupport::waitFor([&] { return run(QStringLiteral("window.framed")).toBool(); }));
    const QVariantList widths =
        run(QStringLiteral("Array.prototype.map.call(document.querySelectorAll('div.clip img'), "
                           "function (i) { return i.naturalWidth; })"))
            .toList();
    EXPECT_EQ(widths, (QVariantList{120, 120, 0, 0, 0}));
    char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_EQ(got, -1) << "a file outside the session was opened";
}

// Clipped markup is often a fragment: elements left open or closed once too often stay inside their
// own clip, and neither swallow the clips after them nor spill out of the page's list.
TEST_F(PreviewPageTest, UnbalancedClipMarkupStaysInItsClip)
{
    auto open = std::make_shared<TWClip>();
    open->setKind(TWClipKindWeb);
    open->setHtml(QStringLiteral("<div><p>Left <b>open"));
    auto closing = std::make_shared<TWClip>();
    closing->setKind(TWClipKindWeb);
    closing->setHtml(QStringLiteral("<p>Closed</p></div></div></div><p>too often</p>"));
    auto raw = std::make_shared<TWClip>();
    raw->setKind(TWClipKindWeb);
    raw->setHtml(QStringLiteral("<p>Raw</p><plaintext>never closed</div><textarea>"));
    load({open, text, closing, raw, image});

    std::optional<PreviewContentView::PageContents> contents;
    view->readPageContents([&](const PreviewContentView::PageContents &read) { contents = read; });
    ASSERT_TRUE(testsupport::waitFor([&] { return contents.has_value(); }));
    ASSERT_TRUE(contents->ok);
    EXPECT_EQ(contents->clipObjectIds,
              (QStringList{open->key(), text->key(), closing->key(), raw->key(), image->key()}));
    ASSERT_EQ(contents->clips.size(), 5);
    EXPECT_EQ(contents->clips[0].text.simplified(), QStringLiteral("Left open"));
    EXPECT_FALSE(contents->clips[0].html.contains(QStringLiteral("clip")))
        << contents->clips[0].html.toStdString();
    EXPECT_EQ(contents->clips[2].text.simplified(), QStringLiteral("Closed too often"));
    EXPECT_TRUE(contents->clips[3].html.startsWith(QStringLiteral("<p>Raw</p><plaintext>")));
    EXPECT_TRUE(contents->clips[4].html.contains(QStringLiteral("<img")));
    EXPECT_EQ(run(QStringLiteral("document.querySelectorAll('#clips > div.clip').length")).toInt(), 5);
}

// A clip the page never filled in (here one put into the page after its script ran) has no content
// to give: reading it fails the read, so a save never takes it for emptied and drops it, and the note's
// content is refused rather than sent without it.
TEST_F(PreviewPageTest, AClipNeverFilledInIsNeverReadAsEmpty)
{
    run(QStringLiteral(
        "var late = document.createElement('div'); late.className = 'clip';"
        " late.setAttribute('data-uuid', 'late-clip'); late.setAttribute('data-content', '<p>x</p>');"
        " document.getElementById('clips').appendChild(late); true"));
    std::optional<PreviewContentView::PageContents> contents;
    view->readPageContents([&](const PreviewContentView::PageContents &read) { contents = read; });
    ASSERT_TRUE(testsupport::waitFor([&] { return contents.has_value(); }));
    EXPECT_FALSE(contents->ok);
    EXPECT_TRUE(contents->clips.isEmpty());
    std::optional<std::optional<QString>> note;
    view->content([&](std::optional<QString> html) { note = std::move(html); });
    ASSERT_TRUE(testsupport::waitFor([&] { return note.has_value(); }));
    EXPECT_FALSE(note->has_value());
}

TEST_F(PreviewPageTest, AScriptErrorFailsTheSaveWithTheAlert)
{
    run(QStringLiteral("viewController.contentOfClip = function () { throw new Error('broken page'); }"));
    std::optional<PreviewContentView::PageContents> contents;
    view->readPageContents([&](const PreviewContentView::PageContents &read) { contents = read; });
    ASSERT_TRUE(testsupport::waitFor([&] { return contents.has_value(); }));
    EXPECT_FALSE(contents->ok);
    EXPECT_TRUE(contents->clips.isEmpty()); // nothing read, so nothing counts as an empty clip
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].title, QStringLiteral("Sorry, an unexpected error occurred"));

    run(QStringLiteral("viewController.clipObjectIds = function () { return 'not a list'; }"));
    auto keys = std::make_shared<std::optional<std::optional<QStringList>>>();
    view->clipObjectIds([keys](std::optional<QStringList> answer) { *keys = std::move(answer); });
    ASSERT_TRUE(testsupport::waitFor([&] { return keys->has_value(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(keys->value().has_value());
}

// A page's "text is in" comes from the page over the web channel, so it can arrive after a newer page
// was asked for, while the view still shows the old one: that page is about to go, and reading it then
// fails (a send right after a reload said the edit could not be saved). Only the page asked for last
// is reported loaded.
TEST_F(PreviewPageTest, AReplacedPageThatReportsItsTextInLateIsNotTakenForTheNewOne)
{
    // The page is idle, so the next load starts at once, still showing this page.
    QWebEnginePage *page = view->webView()->page();
    ASSERT_TRUE(testsupport::waitFor([&] { return !page->isLoading() && page->url() == view->pageUrl(); },
                                     std::chrono::seconds(60)));
    const QString replaced = view->pageUrl().toString();

    QObject *bridge = nullptr;
    for (QObject *child : view->findChildren<QObject *>())
        if (qstrcmp(child->metaObject()->className(), "PreviewPageBridge") == 0)
            bridge = child;
    ASSERT_NE(bridge, nullptr);
    // Each report: the page the view shows then, and the page asked for last.
    QList<std::pair<QString, QString>> reported;
    QObject::connect(view.get(), &PreviewContentView::pageLoaded, view.get(), [&] {
        reported.append({view->webView()->url().toString(), view->pageUrl().toString()});
    });
    bool late = false;
    QObject::connect(page, &QWebEnginePage::loadStarted, view.get(), [&] {
        if (late || view->pageUrl().toString() == replaced)
            return;
        late = true;
        ASSERT_EQ(view->webView()->url().toString().toStdString(), replaced.toStdString());
        ASSERT_TRUE(
            QMetaObject::invokeMethod(bridge, "pageReady", Qt::DirectConnection, Q_ARG(QString, replaced)));
    });
    view->reloadContent();
    ASSERT_TRUE(testsupport::waitFor([&] { return !reported.isEmpty(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(late);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_NE(reported[0].second.toStdString(), replaced.toStdString());
    EXPECT_EQ(reported[0].first.toStdString(), reported[0].second.toStdString());

    // The page reported is the one that stays: what a save reads of it comes whole.
    std::optional<PreviewContentView::PageContents> contents;
    view->readPageContents([&](const PreviewContentView::PageContents &read) { contents = read; });
    ASSERT_TRUE(testsupport::waitFor([&] { return contents.has_value(); }));
    EXPECT_TRUE(contents->ok) << contents->error.toStdString();
    EXPECT_EQ(contents->clips.size(), 3);
    EXPECT_TRUE(presenter.alerts.isEmpty());
}

// The engine answers every script still on its way when its page goes, empty, however long after a
// wait for the answer gave up (a large clip's read on a loaded machine): the answer lands where its
// callback keeps it, never in the frame of the wait that has returned.
TEST_F(PreviewPageTest, AnAnswerAfterItsWaitGaveUpLandsInAPlaceOfItsOwn)
{
    // The page is busy for longer than the waits below.
    view->webView()->page()->runJavaScript(
        QStringLiteral("(function () { var until = Date.now() + 3000; while (Date.now() < until) {} })()"));
    const auto gaveUp = [&] {
        return !previewtest::answerInPage(view->webView(), QStringLiteral("1"), std::chrono::milliseconds(1))
                    .has_value();
    };
    EXPECT_TRUE(gaveUp());
    const auto callGaveUp = [&] {
        const previewtest::AnswerSlot<PreviewContentView::ScriptResult> slot;
        view->callFunction(QStringLiteral("viewController.edits"), {}, slot.setter());
        return !slot.wait(std::chrono::milliseconds(1));
    };
    EXPECT_TRUE(callGaveUp());
    const previewtest::AnswerSlot<QVariant> kept;
    view->webView()->page()->runJavaScript(QStringLiteral("2"), kept.setter());
    // The answers come now, the ones given up on after their waits' frames are gone.
    view.reset();
    EXPECT_TRUE(kept.wait());
}

TEST_F(PreviewPageTest, RendersALargeClipFromAPrivateFolderRemovedWithTheView)
{
    auto large = std::make_shared<TWClip>();
    large->setKind(TWClipKindText);
    QString body;
    while (body.size() < 3 * 1024 * 1024)
        body += QStringLiteral("A long clip line with some words in it. ");
    large->setText(body);
    load({large});
    // Its text comes over in one answer, laid out first: on a loaded machine that takes as long as the
    // page's load may.
    EXPECT_GE(
        call(QStringLiteral("viewController.contentTextOfClip"), {large->key()}, std::chrono::seconds(60))
            .value.toString()
            .size(),
        3 * 1024 * 1024);

    const QString folder = view->pageFolder();
    const QString file = view->pageUrl().toLocalFile();
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFileInfo(folder).permissions() & others, QFile::Permissions());
    EXPECT_EQ(QFileInfo(file).permissions() & others, QFile::Permissions());
    EXPECT_TRUE(QFileInfo(file).permissions() & QFile::ReadOwner);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1); // the previous page is gone
    view.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

} // namespace

namespace {

TEST_F(PreviewPageTest, ArrangeModeReordersClipsByDragAndDrop)
{
    QSignalSpy changed(view.get(), &PreviewContentView::contentChanged);
    view->setArrangeModeEnabled(true);
    EXPECT_EQ(run(QStringLiteral("document.querySelector('div.clip').isContentEditable")).toBool(), false);
    // The drag as the page's handlers see it: the web clip dropped on the upper half of the first clip.
    run(QStringLiteral(
        "(function () {"
        "  var clips = document.querySelectorAll('div.clip');"
        "  var data = new DataTransfer();"
        "  var box = clips[0].getBoundingClientRect();"
        "  clips[2].dispatchEvent(new DragEvent('dragstart', {bubbles: true, dataTransfer: data}));"
        "  clips[0].dispatchEvent(new DragEvent('dragover', {bubbles: true, cancelable: true, dataTransfer: "
        "data}));"
        "  clips[0].dispatchEvent(new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: data,"
        "                                                 clientY: box.top + 2}));"
        "  clips[2].dispatchEvent(new DragEvent('dragend', {bubbles: true, dataTransfer: data}));"
        "})()"));
    QStringList order;
    for (const QJsonValue &key : call(QStringLiteral("viewController.clipObjectIds")).value.toArray())
        order.append(key.toString());
    EXPECT_EQ(order, (QStringList{web->key(), text->key(), image->key()}));
    ASSERT_TRUE(testsupport::waitFor([&] { return !changed.isEmpty(); }));

    view->setArrangeModeEnabled(false);
    EXPECT_EQ(run(QStringLiteral("document.querySelector('div.clip').isContentEditable")).toBool(), true);
}

// Arranging from the keyboard: each clip is a Tab stop, Alt+Up and Alt+Down move the focused one past
// its neighbour and it keeps the focus; the note's markup carries none of it.
TEST_F(PreviewPageTest, ArrangeModeMovesTheFocusedClipWithAltArrows)
{
    const auto order = [&] {
        QStringList keys;
        for (const QJsonValue &key : call(QStringLiteral("viewController.clipObjectIds")).value.toArray())
            keys.append(key.toString());
        return keys;
    };
    ASSERT_EQ(order(), (QStringList{text->key(), image->key(), web->key()}));
    view->setArrangeModeEnabled(true);
    QWidget *page = view->webView()->focusProxy();
    ASSERT_TRUE(page);
    view->webView()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(run(QStringLiteral("(function () { var c = document.querySelectorAll('div.clip')[1];"
                                   " c.focus(); return document.activeElement === c; })()"))
                    .toBool());
    QTest::keyClick(page, Qt::Key_Up, Qt::AltModifier);
    ASSERT_TRUE(testsupport::waitFor([&] { return order().value(0) == image->key(); }));
    EXPECT_EQ(order(), (QStringList{image->key(), text->key(), web->key()}));
    // Further up than the first place it does not go.
    QTest::keyClick(page, Qt::Key_Up, Qt::AltModifier);
    for (int n = 0; n < 3; ++n)
        QTest::keyClick(page, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(testsupport::waitFor([&] { return order().value(2) == image->key(); }));
    EXPECT_EQ(order(), (QStringList{text->key(), web->key(), image->key()}));
    EXPECT_EQ(run(QStringLiteral("document.activeElement.getAttribute('data-uuid')")).toString(),
              image->key());
    // Plain arrows move nothing.
    QTest::keyClick(page, Qt::Key_Up);
    EXPECT_EQ(order(), (QStringList{text->key(), web->key(), image->key()}));

    std::optional<QString> body;
    view->content([&](std::optional<QString> html) { body = std::move(html); });
    ASSERT_TRUE(testsupport::waitFor([&] { return body.has_value(); }));
    EXPECT_FALSE(body->contains(QStringLiteral("tabindex"))) << body->toStdString();
    view->setArrangeModeEnabled(false);
    EXPECT_EQ(run(QStringLiteral("document.querySelectorAll('[tabindex]').length")).toInt(), 0);
}

// The wheel's turns read while the first button is held scroll the page only under a clip's drag:
// a button held without a drag leaves the wheel to the page, which scrolls by it once, not twice.
TEST_F(PreviewPageTest, TheWheelsExtraScrollActsOnlyDuringAClipsDrag)
{
    run(QStringLiteral("document.body.style.paddingBottom = '4000px'; window.scrollTo(0, 0); true"));
    view->setArrangeModeEnabled(true);
    view->callFunction(QStringLiteral("viewController.scrollPageBy"), {120});
    EXPECT_EQ(run(QStringLiteral("window.scrollY")).toInt(), 0) << "scrolled with no clip dragged";
    run(QStringLiteral(
        "window.testDrag = new DataTransfer();"
        "document.querySelector('div.clip').dispatchEvent("
        "new DragEvent('dragstart', {bubbles: true, dataTransfer: testDrag})); true"));
    view->callFunction(QStringLiteral("viewController.scrollPageBy"), {120});
    EXPECT_TRUE(testsupport::waitFor([&] { return run(QStringLiteral("window.scrollY")).toInt() == 120; }));
    run(QStringLiteral("document.querySelector('div.clip').dispatchEvent("
                       "new DragEvent('dragend', {bubbles: true, dataTransfer: testDrag})); true"));
    view->callFunction(QStringLiteral("viewController.scrollPageBy"), {120});
    EXPECT_EQ(run(QStringLiteral("window.scrollY")).toInt(), 120) << "scrolled after the drag ended";
}

// A drag held near the bottom edge of a page taller than the window scrolls it, for as long as it is
// held there, and stops with the drag.
TEST_F(PreviewPageTest, ADragHeldAtTheEdgeScrollsThePage)
{
    run(QStringLiteral("document.body.style.paddingBottom = '4000px'; window.scrollTo(0, 0); true"));
    view->setArrangeModeEnabled(true);
    run(QStringLiteral(
        "(function () {"
        "  var clips = document.querySelectorAll('div.clip');"
        "  window.testDrag = new DataTransfer();"
        "  clips[0].dispatchEvent(new DragEvent('dragstart', {bubbles: true, dataTransfer: testDrag}));"
        "  clips[0].dispatchEvent(new DragEvent('dragover', {bubbles: true, cancelable: true,"
        "                                                     dataTransfer: testDrag, clientY: innerHeight - "
        "4}));"
        "})()"));
    ASSERT_TRUE(testsupport::waitFor([&] { return run(QStringLiteral("window.scrollY")).toInt() > 200; }))
        << "the page did not scroll under a drag held at its bottom edge";
    run(QStringLiteral("document.querySelector('div.clip').dispatchEvent("
                       "new DragEvent('dragend', {bubbles: true, dataTransfer: testDrag}))"));
    // Ended, the drag scrolls no more: two readings a while apart agree.
    int last = -1;
    EXPECT_TRUE(testsupport::waitFor([&] {
        const int now = run(QStringLiteral("window.scrollY")).toInt();
        const bool still = now == last;
        last = now;
        return still;
    }));
}

// A clip dragged by the user's pointer through the X server (xdotool moves the real pointer and
// presses its buttons), so the engine's drag and Qt's run as they do for the user, over clips taller
// than the window: held near the bottom edge, or with the wheel turned, the page scrolls under the
// drag.
TEST_F(PreviewPageTest, ADragByThePointerScrollsAtTheEdgeAndByTheWheel)
{
    QString paragraph;
    for (int n = 0; n < 160; ++n)
        paragraph += QStringLiteral("Words of a clip taller than the window, line %1. ").arg(n);
    auto tall = [&](const QString &name) {
        auto clip = std::make_shared<TWClip>();
        clip->setKind(TWClipKindText);
        clip->setText(name + QStringLiteral(": ") + paragraph);
        return clip;
    };
    QWebEngineView *web = view->webView();
    const auto at = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
    const struct
    {
        const char *what;
        bool toTheEdge;
        QStringList gesture; // once the clip is held and the drag under way
    } cases[] = {
        {"held at the bottom edge", true, {QStringLiteral("sleep"), QStringLiteral("1.5")}},
        {"the wheel turned",
         false,
         {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("4"), QStringLiteral("--delay"),
          QStringLiteral("150"), QStringLiteral("5"), QStringLiteral("sleep"), QStringLiteral("0.3")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        load({tall(QStringLiteral("first")), tall(QStringLiteral("second"))});
        view->setArrangeModeEnabled(true);
        ASSERT_GT(run(QStringLiteral("document.documentElement.scrollHeight - innerHeight")).toInt(), 2000);
        // Where the page lies now that it shows (the editing bar below it has gone).
        const QPoint middle = web->mapToGlobal(web->rect().center());
        const QPoint nearBottom = web->mapToGlobal(QPoint(web->width() / 2, web->height() - 12));
        run(QStringLiteral(
            "window.scrollTo(0, 0);"
            "document.addEventListener('dragstart', function () { window.testDragFrom = scrollY; });"
            "document.addEventListener('dragend', function () { window.testDragTo = scrollY; });"
            "true"));
        // Pressed in the middle of the first clip, moved a little to start the drag, then the gesture.
        QStringList arguments =
            QStringList{QStringLiteral("mousemove")} + at(middle) +
            QStringList{QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove")} +
            at(middle + QPoint(0, 12)) +
            QStringList{QStringLiteral("sleep"), QStringLiteral("0.3"), QStringLiteral("mousemove")} +
            at(middle + QPoint(0, 24)) + QStringList{QStringLiteral("sleep"), QStringLiteral("0.5")} +
            (c.toTheEdge ? QStringList{QStringLiteral("mousemove")} + at(nearBottom) : QStringList()) +
            c.gesture + QStringList{QStringLiteral("mouseup"), QStringLiteral("1")};
        QProcess pointer;
        pointer.start(QStringLiteral("xdotool"), arguments);
        ASSERT_TRUE(pointer.waitForStarted());
        // The drag runs in this event loop (the engine's drag is a nested one of Qt's).
        ASSERT_TRUE(testsupport::waitFor([&] { return pointer.state() == QProcess::NotRunning; },
                                         std::chrono::seconds(30)));
        ASSERT_EQ(pointer.exitCode(), 0) << pointer.readAllStandardError().toStdString();
        ASSERT_TRUE(testsupport::waitFor([&] {
            return run(QStringLiteral("typeof window.testDragTo === 'number'")).toBool();
        })) << "the clip was never dragged";
        const int from = run(QStringLiteral("window.testDragFrom")).toInt();
        const int to = run(QStringLiteral("window.testDragTo")).toInt();
        EXPECT_GT(to, from + 100) << "the page stood at " << from << " and " << to;
        view->setArrangeModeEnabled(false);
    }
}

TEST_F(PreviewPageTest, HighlightColoursReachTheFlattenedMarkup)
{
    view->setHighlightTextColorHexString(QStringLiteral("112233"), QStringLiteral("aabbcc"));
    selectWord(web, QStringLiteral("words"));
    view->highlightSelectedText();
    std::optional<QString> body;
    view->content([&](std::optional<QString> html) { body = std::move(html); });
    ASSERT_TRUE(testsupport::waitFor([&] { return body.has_value(); }));
    EXPECT_TRUE(body->contains(QStringLiteral("background-color: rgb(170, 187, 204)")))
        << body->toStdString();
    EXPECT_TRUE(body->contains(QStringLiteral("color: rgb(17, 34, 51)")));
    // A colour that is not six hexadecimal digits changes nothing.
    EXPECT_TRUE(call(QStringLiteral("viewHighlighter.setHighlightColor"),
                     {QJsonObject{{QStringLiteral("highlightColor"), QStringLiteral("red;x")}}})
                    .ok);
    EXPECT_EQ(run(QStringLiteral("document.documentElement.style.getPropertyValue('--tw-highlight-color')"))
                  .toString(),
              QStringLiteral("#aabbcc"));
}

} // namespace

namespace {

class PreviewSlowPageTest : public PreviewPageTest
{
protected:
    // The clip's markup as the page reads it back, its text (`words`, whatever its line ends) and the
    // note made of the page, all as the clip came.
    void expectReadsBackAsItCame(const TWClip::Ptr &clip, const QString &words)
    {
        const QString parsed = asThePageReadsIt(ClipDataObject::dataObjectWithClip(clip)->content());
        ASSERT_FALSE(parsed.isEmpty());
        EXPECT_TRUE(clipHtml(clip) == parsed) << clipHtml(clip).size() << " units read of " << parsed.size();
        EXPECT_TRUE(TWTextHelpers::cleanupTextClip(clipText(clip)) ==
                    TWTextHelpers::cleanupTextClip(
                        QString(words).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))))
            << clipText(clip).left(200).toStdString();
        const std::optional<QString> note = noteContent();
        ASSERT_TRUE(note);
        EXPECT_TRUE(note->contains(parsed)) << note->size();
    }
};

// A picture whose host never answers holds nothing back: the page counts as loaded as soon as its
// text is in, and what it holds (so what is saved and sent) keeps the picture's own address.
TEST_F(PreviewSlowPageTest, APictureWhoseHostNeverAnswersDoesNotHoldThePageBack)
{
    const previewtest::UnansweringPictureHost host;
    const QString picture = host.pictureAddress();
    auto clip = std::make_shared<TWClip>();
    clip->setKind(TWClipKindWeb);
    clip->setHtml(
        QStringLiteral("<h1>Chapter one</h1><p><img src=\"%1\" /> and the words under it</p>").arg(picture));
    load({clip});
    EXPECT_FALSE(run(QStringLiteral("document.querySelector('div.clip img').complete")).toBool())
        << "the page was reported only once its picture had ended";
    EXPECT_TRUE(clipHtml(clip).contains(picture)) << clipHtml(clip).toStdString();
    EXPECT_TRUE(clipText(clip).contains(QStringLiteral("Chapter one")));
}

// Wherever the pieces' edges fall, the markup, the text and the note read back as the clip came: line
// ends of each kind, characters outside the basic plane and escaped characters on every line, the
// lines' lengths varied so that the edges fall beside each of them.
TEST_F(PreviewSlowPageTest, ALargeTextReadsBackAsItCameWhateverItsLinesHold)
{
    struct Case
    {
        const char *name;
        QString lineEnd;
    };
    const Case cases[] = {{"line feeds", QStringLiteral("\n")},
                          {"carriage returns and line feeds", QStringLiteral("\r\n")},
                          {"blank lines between", QStringLiteral("\n\n")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString words;
        for (int line = 0; words.size() < 100 * 1024; ++line)
            words += QStringLiteral("\U0001F600 %1 &lt; & \u00e9").arg(QString(line % 13, QLatin1Char('w'))) +
                     QString(line % 7, QChar(0x2603)) + c.lineEnd;
        auto big = std::make_shared<TWClip>();
        big->setKind(TWClipKindText);
        big->setText(words);
        load({big});
        ASSERT_GT(run(QStringLiteral("document.querySelectorAll('[data-tw-piece]').length")).toInt(), 2);
        ASSERT_NO_FATAL_FAILURE(expectReadsBackAsItCame(big, words));
    }
}

// A large clip is edited in pieces of its own, which nothing that reads the page ever sees: its markup
// and text read back as they came, and typing into it is kept.
TEST_F(PreviewSlowPageTest, ALargeTextReadsBackAsItCameAndTakesTyping)
{
    QString words;
    for (int line = 0; words.size() < 200 * 1024; ++line)
        words += QStringLiteral("Line %1 of the harbour log, see https://example.com/l%1 & more\n").arg(line);
    words += QStringLiteral("The last line");
    auto big = std::make_shared<TWClip>();
    big->setKind(TWClipKindText);
    big->setText(words);
    load({big, text});
    ASSERT_NO_FATAL_FAILURE(expectReadsBackAsItCame(big, words));

    // Typing lands where the caret is, far down the clip too.
    view->webView()->setFocus();
    view->activateWindow();
    QWidget *input = view->webView()->focusProxy();
    ASSERT_NE(input, nullptr);
    // Each typing is waited for before the next selection: the page runs a script as soon as it
    // comes, while keys still on their way would land in the next selection.
    for (const QString &line : {QStringLiteral("7"), QStringLiteral("2900")}) {
        selectWord(big, QStringLiteral("Line %1 ").arg(line));
        QTest::keyClicks(input, QStringLiteral("Typed "));
        ASSERT_TRUE(testsupport::waitFor([&] {
            return clipText(big).contains(
                QStringLiteral("Typed of the harbour log, see https://example.com/l%1 ").arg(line));
        })) << line.toStdString();
    }
    EXPECT_GT(call(QStringLiteral("viewController.edits")).value.toInt(), 0);
    EXPECT_FALSE(clipHtml(big).contains(QStringLiteral("data-tw-piece")));
}

} // namespace
