// The road of a user, walked through the program itself: one table of steps, each done as the user
// does it, checked, and saved as a screenshot (build/debug/screenshots/road/NN-step.png).
#include "RoadTestSupport.h"

#include <QBuffer>
#include <QDate>
#include <QDirIterator>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace edam = evernote::edam;
using roadtest::darkPixels;
using roadtest::isSessionCell;
using roadtest::isTitleField;
using roadtest::isWebView;
using roadtest::ofClass;
using roadtest::ofClassWithText;
using roadtest::Road;
using roadtest::Widget;
using roadtest::withText;

// The text steps find this session's cell by its opening words, "Meet at the old mill", so
// changing the start of this string means changing those lookups too.
const QString kCopiedText = QStringLiteral("Meet at the old mill at ten, bring the map and a flask of tea.");
// The leading space keeps the typed words apart from what the clip already ends with. The sent
// note is checked for kEdit.trimmed().left(12), which is "Edited on th", so the check does not
// depend on how the space was stored.
const QString kEdit = QStringLiteral(" Edited on the road");
const QString kTitle = QStringLiteral("Road trip");
const QString kTypedTag = QStringLiteral("travel");
const QString kSuggestedTag = QStringLiteral("reading");
const QString kNotebook = QStringLiteral("Reading");
// This must equal the first line that longReport() writes, up to its colon: 22 characters of
// prefix plus the line number padded to six digits, "000001". The long report's session is found
// by this text.
const QString kLongReportStart = QStringLiteral("The long report, line 000001");

// A document copied whole, longer than a note's content may be: about 5.3 MB of text in lines.
QByteArray longReport()
{
    // Each line is 81 bytes: 28 for the prefix and the number, 52 for the rest and 1 for the
    // newline. The loop stops at the first size of at least 5,300,000, which is about 65,432
    // lines, so six digits are enough. The result ends between 5,300,000 and 5,300,080 bytes.
    QByteArray text;
    // The reserve is larger than the final size, so the buffer is never reallocated while it
    // grows.
    text.reserve(5'400'000);
    for (int line = 1; text.size() < 5'300'000; ++line)
        text += "The long report, line " + QByteArray::number(line).rightJustified(6, '0') +
                ": the figures of the month, as the office sent them.\n";
    // The banner check in sendTooLargeSession accepts any size from 5 to 9 MB with one optional
    // decimal, so small changes to the line text do not break it.
    return text;
}

// The picture is 160×100, blue with its left 80 columns painted red. The blue half is dark enough
// to count in darkPixels, so a drawn picture gives thousands of dark pixels (8000 at natural
// size). Its PNG bytes are what pictureStored and the sent note's resource are compared with, byte
// for byte.
QByteArray copiedPicture()
{
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(QColor(0x15, 0x65, 0xc0));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 80, 100), QColor(0xe5, 0x39, 0x35));
    // The painter has to finish before the image is encoded, or the red half may be missing from
    // the saved bytes.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The image is encoded as PNG into memory through a QBuffer over `bytes`, so no file is
    // written.
    image.save(&buffer, "PNG");
    return bytes;
}

// The bar's Done (the editing toolbar has one too, which closes the keyboard).
bool isDoneBarButton(const Widget &widget)
{
    // Matching on "Done" alone would also find the editing toolbar's button. Its tooltip mentions
    // the keyboard, and that is what excludes it here.
    return widget.text == QLatin1String("Done") && widget.enabled &&
           !widget.toolTip.contains(QLatin1String("keyboard"));
}

// Pixels of a highlight (a yellow, paler while the word is still selected) in an image.
int highlightedPixels(const QImage &image)
{
    // This counts screen pixels, so the result depends on the area captured. Callers capture only
    // the clip so that the yellow toolbar button is not counted.
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            // Red and green above 200 with blue at least 40 below red is a yellow of any paleness.
            // For example, (255,255,0) and (255,255,180) count, while white (255,255,255) and
            // light grey (230,230,230) do not, because red minus blue is 0 for them.
            if (c.red() > 200 && c.green() > 200 && c.red() - c.blue() > 40)
                ++count;
        }
    }
    return count;
}

// All steps share one fixture, so m_road keeps the running program, the fake service and the
// clipboard state from one step to the next. Each step starts from the screen the previous step
// left.
class RoadTest : public ::testing::Test
{
protected:
    using Step = roadtest::Step;

    // The ASSERTs return from this method only. Callers that must stop on a failure wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void clickWidget(const roadtest::WidgetTest &test, const QString &what)
    {
        // The widget is found again after each scroll because scrolling moves it, and the old
        // rectangle would be clicked in the wrong place.
        std::optional<Widget> widget = m_road.waitForSettled(test, what);
        ASSERT_TRUE(widget);
        // Below the window's edge (a long settings list): the wheel brings it up, as for a user.
        for (int turn = 0;
             turn < 20 && !m_road.programWindowRect().adjusted(0, 0, 0, -20).contains(widget->center());
             ++turn) {
            // The scroll is made over the window's centre, one step at a time. At most 20 steps
            // are tried; after that the click goes to wherever the widget is. A widget counts as
            // in view only if its centre is more than 20 px above the window's bottom edge.
            m_road.scroll(m_road.programWindowRect().center(), 1);
            widget = m_road.waitForSettled(test, what);
            ASSERT_TRUE(widget);
        }
        m_road.click(widget->center());
    }
    // Clicks the middle of what `find` gives, once it has settled.
    void clickFound(const std::function<std::optional<Widget>()> &find, const QString &what)
    {
        // This waits for the widget to settle, so that a cell that is still moving is not clicked
        // at a stale position.
        const std::optional<Widget> widget = m_road.waitForSettled(find, what);
        ASSERT_TRUE(widget);
        m_road.click(widget->center());
    }
    void clickButton(const QString &text)
    {
        // Only enabled buttons match, so a disabled button with the same text is never clicked.
        clickWidget([&](const Widget &w) { return w.text == text && w.enabled; }, text);
    }
    // A button of the navigation bar. A screen's other bar items stay visible widgets of their own,
    // covered by the screen, until the bar holds them: only the one in the bar's row is the user's.
    bool inBar(const Widget &w) { return w.rect.top() < m_road.programWindowRect().top() + 44; }
    // Every bar click adds the enabled and in-bar checks to the caller's test. This means a
    // covered copy of the same button left by another screen is never chosen.
    void clickBarButton(const std::function<bool(const Widget &)> &test, const QString &what)
    {
        clickWidget([&](const Widget &w) { return test(w) && w.enabled && inBar(w); }, what);
    }
    void clickBarButton(const QString &text)
    {
        clickBarButton([&](const Widget &w) { return w.text == text; }, text);
    }
    // Back from the preview: the page goes and the program is still running a moment later (leaving
    // the preview tears its widgets down).
    void leavePreview(std::chrono::milliseconds saving = 60s)
    {
        // Buttons are matched by text containing "Back", because a bar's back button also carries
        // the name of the screen it returns to.
        clickBarButton([](const Widget &w) { return w.text.contains(QLatin1String("Back")); },
                       QStringLiteral("Back"));
        // The wait also ends if the program has died, so a crash is reported at once instead of
        // after the full timeout.
        m_road.waitUntil([&] { return !m_road.find(isWebView) || !m_road.programRunning(); }, saving);
        ASSERT_TRUE(m_road.programRunning()) << m_road.programOutput().toStdString();
        ASSERT_FALSE(m_road.find(isWebView)) << m_road.describe().toStdString();
        // The predicate is never true, so this is a one-second pause. It gives a crash during
        // teardown time to show up before the running check below.
        m_road.waitUntil([] { return false; }, std::chrono::seconds(1));
        ASSERT_TRUE(m_road.programRunning()) << m_road.programOutput().toStdString();
    }
    void copyFromAnotherProgram(const std::function<void()> &copy)
    {
        // The program must not be the active window when the clipboard changes, as when a user
        // copies elsewhere. The assert checks that activating the other window worked.
        m_road.activateOtherWindow();
        ASSERT_FALSE(m_road.programIsActive());
        copy();
    }
    // The topmost session cell (the newest session).
    std::optional<Widget> newestCell()
    {
        // The cell nearest the top has the smallest y. Cells of equal y keep the first one found.
        std::optional<Widget> newest;
        for (const Widget &cell : m_road.findAll(isSessionCell)) {
            if (!newest || cell.rect.y() < newest->rect.y())
                newest = cell;
        }
        return newest;
    }
    // The cell of the picture's session: the one that shows neither the text nor the page.
    std::optional<Widget> pictureCell()
    {
        // Either lookup may be empty. In that case its comparison is skipped, and only the other
        // rectangle rules a cell out.
        const std::optional<Widget> text = m_road.cellShowing(QStringLiteral("Meet at the old mill"));
        const std::optional<Widget> page = m_road.cellShowing(m_road.pageTitle());
        for (const Widget &cell : m_road.findAll(isSessionCell)) {
            // Cells are told apart by their rectangles. The first cell that matches neither is
            // returned, which is the picture's cell only when exactly three sessions are listed.
            if ((!text || cell.rect != text->rect) && (!page || cell.rect != page->rect))
                return cell;
        }
        return std::nullopt;
    }
    // The session page's web view of the preview.
    std::optional<Widget> previewPage() { return m_road.waitForSettled(isWebView, QStringLiteral("a page")); }
    // The first clip of the page shown: the picture is the only clip, under the header's tag field.
    std::optional<Widget> firstClipArea()
    {
        // The area is the page's width and 200 px down from the bottom of the tag field, where the
        // first clip is drawn. This assumes the first clip fits in that strip.
        const std::optional<Widget> page = previewPage();
        const std::optional<Widget> tags =
            m_road.waitForSettled(ofClass(QStringLiteral("TWTagField")), QStringLiteral("the tag field"));
        if (!page || !tags)
            return std::nullopt;
        Widget area = *page;
        // Only the rectangle is changed; the other fields are kept from the web view's widget.
        area.rect = QRect(page->rect.left(), tags->rect.bottom(), page->rect.width(), 200);
        return area;
    }
    bool showsTag(const QString &tag) { return m_road.showsTag(tag); }
    // The tag field's input, opened by a click on the field when it is not.
    std::optional<Widget> tagInput()
    {
        // The input is looked for without waiting first, so the field is clicked only when its
        // input is not already open. A second click could close it.
        if (!m_road.find(isTagInput())) {
            if (const std::optional<Widget> field = m_road.waitForSettled(
                    ofClass(QStringLiteral("TWTagField")), QStringLiteral("the tag field")))
                m_road.click(field->center());
        }
        return m_road.waitForSettled(isTagInput(), QStringLiteral("the tag field's input"));
    }
    // The line edit inside the tag field.
    roadtest::WidgetTest isTagInput()
    {
        // The test is built from the tag field as found now, so it has to be rebuilt after the
        // field is recreated.
        return roadtest::tagInputIn(m_road.find(ofClass(QStringLiteral("TWTagField"))));
    }
    std::optional<Widget> titleField()
    {
        return m_road.waitForSettled(isTitleField, QStringLiteral("the title field"));
    }
    // The title field as it is now; nothing when it is not shown, so that no check of it passes then.
    std::optional<Widget> titleNow() { return m_road.find(isTitleField); }
    // Send is offered and the page under the header has drawn its clips (Arrange does nothing
    // before the page has loaded, though it looks ready).
    bool previewReady()
    {
        // This does not wait, so it can be polled inside waitUntil. More than 300 dark pixels in
        // the clip strip means the text or picture has been drawn.
        const std::optional<Widget> page = m_road.find(isWebView);
        const std::optional<Widget> tags = m_road.find(ofClass(QStringLiteral("TWTagField")));
        if (!page || !tags || !sendOffered())
            return false;
        return darkPixels(m_road.capture(
                   QRect(page->rect.left(), tags->rect.bottom(), page->rect.width(), 200))) > 300;
    }
    bool sendOffered()
    {
        // Only an enabled Send in the bar's row counts. Send buttons of covered screens are
        // ignored.
        return m_road
            .find([&](const Widget &w) { return w.text == QLatin1String("Send") && w.enabled && inBar(w); })
            .has_value();
    }
    // The copied picture is the clip's data, byte for byte, in the program's data folder.
    bool pictureStored()
    {
        // Every file under the data folder is searched, at any depth.
        QDirIterator files(m_road.dataFolder(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            // The size is compared first, so only files of the picture's exact size are opened and
            // read.
            if (file.size() == m_picture.size() && file.open(QIODevice::ReadOnly) &&
                file.readAll() == m_picture)
                return true;
        }
        return false;
    }
    // This counts the createNote calls that the fake service has received on the personal store.
    // Comparing this count before and after shows whether a send was attempted.
    size_t notesAsked() { return m_road.service().calls(fakeevernote::Store::Personal, "createNote").size(); }
    // A copy too large for one note, sent: the program refuses it before anything goes out; the
    // session, opened again, says in its banner what is too large, and it and its text stay.
    void sendTooLargeSession()
    {
        // The counts are taken before the copy, so the checks below work whatever sessions earlier
        // steps left behind.
        const size_t asked = notesAsked();
        const size_t sessions = m_road.sessionCount();
        copyFromAnotherProgram([&] { m_road.copyWithXclip(longReport(), QStringLiteral("UTF8_STRING")); });
        ASSERT_TRUE(m_road.waitForSessions(sessions + 1));
        m_road.activateProgram();
        ASSERT_NO_FATAL_FAILURE(clickFound([&] { return m_road.cellShowing(kLongReportStart); },
                                           QStringLiteral("the long report")));
        ASSERT_TRUE(m_road.waitUntil([&] { return previewReady(); }, 240s))
            << m_road.describe().toStdString();

        clickBarButton(QStringLiteral("Send"));
        // Send leaves the preview at once, even when the note will be refused. Whether it was
        // refused is read from the log and the service below.
        ASSERT_TRUE(m_road.waitUntil([&] { return !m_road.find(isWebView); }, 240s))
            << m_road.describe().toStdString();
        // The refusal is the program's own, before any request: the log says when it is stored.
        ASSERT_TRUE(m_road.waitUntil(
            [&] { return m_road.programAllOutput().contains("Note too large") || notesAsked() != asked; },
            300s))
            << m_road.programOutput().toStdString();
        ASSERT_EQ(notesAsked(), asked) << "the note was sent";
        // The session count is unchanged, so the refused session was kept and not removed as a
        // sent one would be.
        ASSERT_TRUE(m_road.waitForSessions(sessions + 1));

        ASSERT_NO_FATAL_FAILURE(clickFound([&] { return m_road.cellShowing(kLongReportStart); },
                                           QStringLiteral("the long report")));
        const std::optional<Widget> banner =
            m_road.waitFor(ofClass(QStringLiteral("TWErrorMessageView")), QStringLiteral("the banner"), 240s);
        ASSERT_TRUE(banner);
        // A label counts as part of the banner when its centre lies inside the banner's rectangle.
        // Labels elsewhere with the same words do not match.
        const auto inBanner = [&](const QRegularExpression &words) {
            return m_road.find([&](const Widget &w) {
                return w.className == QLatin1String("QLabel") && banner->rect.contains(w.rect.center()) &&
                       words.match(w.text).hasMatch();
            });
        };
        EXPECT_TRUE(m_road.waitUntil([&] {
            // Both regexes are anchored, so the title and the message must each be the whole text
            // of a label.
            return inBanner(QRegularExpression(QStringLiteral("^Session Too Large$"))) &&
                   inBanner(QRegularExpression(
                       QStringLiteral("^This session is too large for one note: [5-9](\\.[0-9])? "
                                      "MB of text; a note takes at most 5 MB\\.$")));
        })) << m_road.describe().toStdString();
        // Nothing lost: the text is still the page.
        EXPECT_TRUE(m_road.waitUntil([&] { return previewReady(); }, 240s))
            << m_road.describe().toStdString();
        // Opening the session again must not send it either.
        EXPECT_EQ(notesAsked(), asked);
    }
    // Closing the window ends the program, as for a user without a tray: with status 0 and no
    // sanitizer report on the way.
    void quitProgram() { roadtest::closeAndExpectACleanEnd(m_road); }

    // A page with one picture whose host never answers: copied from a browser, opened, and ready as
    // soon as its text shows (Send within 2 s), then left as it was.
    void pageWithAPictureThatNeverComes()
    {
        // The page's address is not the one the earlier article used, so this copy starts a new
        // session and does not join an existing one.
        const size_t before = m_road.sessionCount();
        const QString picture = m_road.slowPictureAddress();
        const QByteArray fragment = "<html><body><h2>The lighthouse keeper</h2><p>Notes from the cliff path, "
                                    "with a photograph that never loads.</p><p><img src=\"" +
                                    picture.toUtf8() + "\" width=\"200\" height=\"120\"></p></body></html>";
        copyFromAnotherProgram([&] {
            // text/x-moz-url-priv carries the page address that a browser adds to a copied
            // fragment. The session is grouped by this address.
            m_road.copyWithFormats({{QStringLiteral("text/html"), fragment},
                                    {QStringLiteral("text/x-moz-url-priv"),
                                     QByteArrayLiteral("http://photos-that-never-come.test/notes.html")}});
        });
        ASSERT_TRUE(m_road.waitForSessions(before + 1));
        m_road.activateProgram();
        const std::optional<Widget> cell = m_road.cellShowing(QStringLiteral("lighthouse"));
        ASSERT_TRUE(cell) << m_road.describe().toStdString();
        m_road.click(cell->center());
        // The text is drawn under the header.
        ASSERT_TRUE(m_road.waitUntil([&] {
            const std::optional<Widget> area = firstClipArea();
            return area && darkPixels(m_road.capture(area->rect)) > 300;
        })) << m_road.describe().toStdString();
        // The 2 s timeout here is the check: Send must not wait for the picture.
        EXPECT_TRUE(m_road.waitUntil([&] { return sendOffered(); }, std::chrono::seconds(2)))
            << "Send is still disabled 2 s after the text showed\n"
            << m_road.describe().toStdString();
        // The picture really was asked for, and is still on its way.
        EXPECT_TRUE(m_road.waitUntil([&] { return m_road.slowPictureRequests() > 0; }))
            << "the picture was never asked for";
        // Leaving the preview while the picture is still being fetched must neither end the
        // program nor lose the session.
        ASSERT_NO_FATAL_FAILURE(leavePreview());
        EXPECT_TRUE(m_road.waitForSessions(before + 1));
    }

    Road m_road;
    // The bytes are built once per fixture and compared in pictureStored and in the sent note.
    QByteArray m_picture = copiedPicture();
};

// The steps run in this order and depend on each other. Session counts go 1, 2, 2, 3 through the
// copies, drop to 2 once a session is sent, and rise again with the long report and the slow page.
TEST_F(RoadTest, aNewUserClipsEditsAndSendsThroughTheWindow)
{
    // Each Step is a name and an action. roadtest::walk runs the actions in order.
    const std::vector<Step> steps = {
        {"signed-out",
         [&] {
             m_road.startProgram();
             m_road.waitFor(withText(QStringLiteral("Sign in with Evernote")),
                            QStringLiteral("the sign-in button"));
             // Signed out, no session cells are shown.
             EXPECT_FALSE(m_road.find(ofClass(QStringLiteral("ClipSessionViewCell"))));
         }},
        {"sign-in-page",
         [&] {
             clickButton(QStringLiteral("Sign in with Evernote"));
             // The fake service records each OAuth step, so the sign-in progress is read from it
             // and not from the screen.
             ASSERT_TRUE(m_road.waitUntil([&] { return m_road.oauthStepSeen("oauth sign-in page"); }))
                 << m_road.describe().toStdString();
             ASSERT_TRUE(previewPage());
             // Its heading is drawn once the page is laid out and its form can be clicked.
             const std::optional<Widget> page = previewPage();
             ASSERT_TRUE(page);
             // More than 100 dark pixels means the page has drawn its heading.
             ASSERT_TRUE(m_road.waitUntil([&] { return darkPixels(m_road.capture(page->rect)) > 100; }))
                 << "the sign-in page stays blank";
         }},
        {"sign-in-typed",
         [&] {
             const std::optional<Widget> page = previewPage();
             ASSERT_TRUE(page);
             // The fake's page: a 40 px heading, then the user name, the password and the button.
             m_road.click(page->rect.topLeft() + QPoint(page->rect.width() / 2, 60));
             m_road.type(QStringLiteral("ada"));
             m_road.key(QStringLiteral("Tab"));
             m_road.type(QString::fromStdString(m_road.service().account()->password));
             m_road.key(QStringLiteral("Return"));
             ASSERT_TRUE(m_road.waitUntil([&] { return m_road.oauthStepSeen("oauth signed in"); }))
                 << m_road.describe().toStdString();
         }},
        {"authorized",
         [&] {
             const std::optional<Widget> page = previewPage();
             ASSERT_TRUE(page);
             // The same point is clicked on the page shown after signing in. The step passes once
             // the access token has been asked for.
             m_road.click(page->rect.topLeft() + QPoint(page->rect.width() / 2, 60));
             ASSERT_TRUE(m_road.waitUntil([&] { return m_road.oauthStepSeen("oauth access-token"); }))
                 << m_road.describe().toStdString();
             // The mode control, found by its accessible name, appears only on the sessions
             // screen.
             ASSERT_TRUE(
                 m_road.waitFor([](const Widget &w) { return w.accessibleName == QLatin1String("Modes"); },
                                QStringLiteral("the sessions screen")));
             EXPECT_TRUE(m_road.waitUntil(
                 [&] { return !m_road.find(withText(QStringLiteral("Sign in with Evernote"))); }));
         }},
        {"copied-text",
         [&] {
             copyFromAnotherProgram(
                 [&] { m_road.copyWithXclip(kCopiedText.toUtf8(), QStringLiteral("UTF8_STRING")); });
             ASSERT_TRUE(m_road.waitForSessions(1));
             EXPECT_TRUE(m_road.waitUntil([&] {
                 return m_road.cellShowing(QStringLiteral("Meet at the old mill")).has_value();
             })) << m_road.describe().toStdString();
         }},
        {"copied-address",
         [&] {
             // As a browser copies a link.
             copyFromAnotherProgram([&] {
                 // A text/uri-list line ends in CRLF, as that format requires.
                 m_road.copyWithXclip(m_road.pageAddress().toUtf8() + "\r\n",
                                      QStringLiteral("text/uri-list"));
             });
             ASSERT_TRUE(m_road.waitForSessions(2));
             // The page is fetched and its article becomes the clip.
             EXPECT_TRUE(m_road.waitUntil([&] { return m_road.cellShowing(m_road.pageTitle()).has_value(); }))
                 << m_road.describe().toStdString();
         }},
        {"copied-page-fragment",
         [&] {
             // The picture's address is the article's address with article.html replaced by
             // picture.png, so both live on the same test server.
             const QByteArray fragment =
                 "<html><body><h2>From the walk</h2><p>The <b>stepping stones</b> by the weir are slippery "
                 "after rain.</p><p><img src=\"" +
                 m_road.pageAddress()
                     .replace(QLatin1String("article.html"), QLatin1String("picture.png"))
                     .toUtf8() +
                 "\" width=\"120\" height=\"80\"></p></body></html>";
             copyFromAnotherProgram([&] {
                 // The fragment gives the article's page address as its source, so it joins that
                 // page's session and does not start a third one.
                 m_road.copyWithFormats(
                     {{QStringLiteral("text/html"), fragment},
                      {QStringLiteral("text/x-moz-url-priv"), m_road.pageAddress().toUtf8()}});
             });
             // Copies from one page join its session: its cell counts two clips.
             ASSERT_TRUE(m_road.waitUntil([&] {
                 // The clip count is a QLabel inside the page's cell whose text is "2".
                 const std::optional<Widget> cell = m_road.cellShowing(m_road.pageTitle());
                 return cell && m_road.find([&](const Widget &w) {
                     return cell->rect.contains(w.rect.center()) && w.className == QLatin1String("QLabel") &&
                            w.text == QLatin1String("2");
                 });
             })) << m_road.describe().toStdString();
             EXPECT_EQ(m_road.sessionCount(), 2u);
         }},
        {"copied-picture",
         [&] {
             // A picture copied as image/png starts the third session. Its bytes must reach the
             // data folder unchanged.
             copyFromAnotherProgram([&] { m_road.copyWithXclip(m_picture, QStringLiteral("image/png")); });
             ASSERT_TRUE(m_road.waitForSessions(3));
             EXPECT_TRUE(m_road.waitUntil([&] { return pictureStored(); }))
                 << "the clip is not the picture copied";
         }},
        {"list",
         [&] {
             m_road.activateProgram();
             // The day band names today.
             const std::optional<Widget> band = m_road.waitFor(
                 ofClass(QStringLiteral("ClipSessionHeaderView")), QStringLiteral("the day band"));
             ASSERT_TRUE(band);
             // The day band may show "Today" or a date. Either one must name the current day of
             // the month.
             EXPECT_TRUE(m_road.find([&](const Widget &w) {
                 return band->rect.contains(w.rect.center()) &&
                        (w.text == QLatin1String("Today") ||
                         w.text.contains(QString::number(QDate::currentDate().day())));
             })) << m_road.describe().toStdString();
             const std::optional<Widget> cell = newestCell();
             ASSERT_TRUE(cell);
             // In list mode each cell is wider than three quarters of the window.
             EXPECT_GT(cell->rect.width(), m_road.programWindowRect().width() * 3 / 4);
         }},
        {"tiles",
         [&] {
             const std::optional<Widget> modes = m_road.waitForSettled(
                 [](const Widget &w) { return w.accessibleName == QLatin1String("Modes"); },
                 QStringLiteral("the mode control"));
             ASSERT_TRUE(modes);
             // The point at three quarters of the control's width is in its right segment. Tiles
             // are then narrower than two thirds of the window.
             m_road.click(modes->rect.topLeft() +
                          QPoint(modes->rect.width() * 3 / 4, modes->rect.height() / 2));
             EXPECT_TRUE(m_road.waitUntil([&] {
                 const std::optional<Widget> cell = newestCell();
                 return cell && cell->rect.width() < m_road.programWindowRect().width() * 2 / 3;
             })) << m_road.describe().toStdString();
             EXPECT_EQ(m_road.sessionCount(), 3u);
         }},
        {"list-again",
         [&] {
             const std::optional<Widget> modes = m_road.waitForSettled(
                 [](const Widget &w) { return w.accessibleName == QLatin1String("Modes"); },
                 QStringLiteral("the mode control"));
             ASSERT_TRUE(modes);
             // The point at a quarter of the control's width is in its left segment, which brings
             // back the full-width list cells.
             m_road.click(modes->rect.topLeft() + QPoint(modes->rect.width() / 4, modes->rect.height() / 2));
             EXPECT_TRUE(m_road.waitUntil([&] {
                 const std::optional<Widget> cell = newestCell();
                 return cell && cell->rect.width() > m_road.programWindowRect().width() * 3 / 4;
             })) << m_road.describe().toStdString();
         }},
        {"preview-of-a-page",
         [&] {
             ASSERT_NO_FATAL_FAILURE(clickFound([&] { return m_road.cellShowing(m_road.pageTitle()); },
                                                QStringLiteral("the page's session")));
             // The wait uses previewReady, because Arrange does nothing before the page has
             // loaded.
             ASSERT_TRUE(m_road.waitUntil([&] { return previewReady(); })) << m_road.describe().toStdString();
         }},
        {"arranging",
         [&] {
             // While arranging, the bar shows Done and the title field is disabled.
             clickBarButton(QStringLiteral("Arrange"));
             EXPECT_TRUE(m_road.waitUntil([&] {
                 const std::optional<Widget> title = titleNow();
                 return m_road.find([&](const Widget &w) { return isDoneBarButton(w) && inBar(w); }) &&
                        title && !title->enabled;
             })) << m_road.describe().toStdString();
         }},
        {"arranged",
         [&] {
             // Done ends arranging, so the page is ready again and the title field is enabled.
             clickBarButton(isDoneBarButton, QStringLiteral("Done"));
             EXPECT_TRUE(m_road.waitUntil([&] {
                 const std::optional<Widget> title = titleNow();
                 return previewReady() && title && title->enabled;
             })) << m_road.describe().toStdString();
         }},
        {"back-from-the-page",
         [&] {
             // The page's session stays; leaving a preview does not remove it.
             ASSERT_NO_FATAL_FAILURE(leavePreview());
             EXPECT_TRUE(m_road.waitForSessions(3));
         }},
        {"preview",
         [&] {
             ASSERT_NO_FATAL_FAILURE(
                 clickFound([&] { return pictureCell(); }, QStringLiteral("the picture's session")));
             ASSERT_TRUE(m_road.waitUntil([&] { return previewReady(); })) << m_road.describe().toStdString();
         }},
        {"edited",
         [&] {
             // The rectangle is fixed here and reused, so each count in this step covers the same
             // pixels.
             const std::optional<Widget> area = firstClipArea();
             ASSERT_TRUE(area);
             const QRect clip = area->rect;
             // The picture (its blue half is dark) is drawn.
             ASSERT_TRUE(m_road.waitUntil([&] { return darkPixels(m_road.capture(clip)) > 4000; }))
                 << "the picture is not shown";
             // This is the baseline for the typed text. Taking it only after the picture has drawn
             // means the picture's pixels do not count as text.
             const int before = darkPixels(m_road.capture(clip));
             // Right of the picture, where its line ends.
             m_road.click(QPoint(clip.right() - 30, clip.top() + 70));
             m_road.type(kEdit);
             // The text typed is drawn in the clip.
             EXPECT_TRUE(m_road.waitUntil([&] { return darkPixels(m_road.capture(clip)) > before + 100; }))
                 << "the typed text is not shown";
         }},
        {"highlighted",
         [&] {
             // The last word typed, then the toolbar's highlight.
             m_road.key(QStringLiteral("ctrl+shift+Left"));
             // The highlight button is matched by its tooltip, and only while enabled, which it is
             // once a word is selected.
             clickWidget(
                 [](const Widget &w) { return w.toolTip.contains(QLatin1String("Highlight")) && w.enabled; },
                 QStringLiteral("the highlight button"));
             // The clip only (the toolbar's highlight button is yellow too).
             const std::optional<Widget> area = firstClipArea();
             ASSERT_TRUE(area);
             const QRect clip = area->rect;
             EXPECT_TRUE(m_road.waitUntil([&] { return highlightedPixels(m_road.capture(clip)) > 50; }))
                 << "no highlight shown";
         }},
        {"titled",
         [&] {
             const std::optional<Widget> title = titleField();
             ASSERT_TRUE(title);
             m_road.click(title->center());
             // Ctrl+A selects any existing title, so the typing replaces it and does not add to
             // it.
             m_road.key(QStringLiteral("ctrl+a"));
             m_road.type(kTitle);
             EXPECT_TRUE(m_road.waitUntil([&] {
                 const std::optional<Widget> title = titleNow();
                 return title && title->text == kTitle;
             })) << m_road.describe().toStdString();
         }},
        {"tag-typed",
         [&] {
             const std::optional<Widget> input = tagInput();
             ASSERT_TRUE(input);
             m_road.click(input->center());
             m_road.type(kTypedTag);
             // Return turns the typed text into a tag.
             m_road.key(QStringLiteral("Return"));
             EXPECT_TRUE(m_road.waitUntil([&] { return showsTag(kTypedTag); }))
                 << m_road.describe().toStdString();
         }},
        {"tag-suggested",
         [&] {
             const std::optional<Widget> input = tagInput();
             ASSERT_TRUE(input);
             // After the previous tag the input may still have focus. Clicking it again is done
             // only when it does not.
             if (!input->focus)
                 m_road.click(input->center());
             m_road.type(QStringLiteral("rea"));
             // The strip builds its cells anew at each key: click one only once all three are in.
             const roadtest::WidgetTest typed = isTagInput();
             ASSERT_TRUE(m_road.waitUntil([&] {
                 return m_road
                     .find([&](const Widget &w) { return typed(w) && w.text == QLatin1String("rea"); })
                     .has_value();
             })) << m_road.describe().toStdString();
             clickWidget(ofClassWithText(QStringLiteral("TWAutoCompletionToolbarCell"), kSuggestedTag),
                         QStringLiteral("the suggestion"));
             // Choosing the suggestion replaces the typed "rea" and does not add it as a tag. The
             // tag added earlier stays.
             EXPECT_TRUE(m_road.waitUntil([&] { return showsTag(kSuggestedTag); }))
                 << m_road.describe().toStdString();
             EXPECT_FALSE(showsTag(QStringLiteral("rea")));
             EXPECT_TRUE(showsTag(kTypedTag));
         }},
        {"notebook-picker",
         [&] {
             clickWidget(
                 [](const Widget &w) {
                     // The button shows "Notebook" or "Inbox" depending on what is chosen.
                     return w.className == QLatin1String("QPushButton") &&
                            (w.text == QLatin1String("Notebook") || w.text == QLatin1String("Inbox"));
                 },
                 QStringLiteral("the notebook button"));
             // Rows of the picker have class "item". Checking for "Work" makes sure the whole list
             // of the fake account's notebooks is shown.
             const std::optional<Widget> row = m_road.waitForSettled(
                 [](const Widget &w) { return w.className == QLatin1String("item") && w.text == kNotebook; },
                 QStringLiteral("the notebook's row"));
             ASSERT_TRUE(row);
             EXPECT_TRUE(m_road.find([](const Widget &w) {
                 return w.className == QLatin1String("item") && w.text == QLatin1String("Work");
             }));
             m_road.click(row->center());
             EXPECT_TRUE(m_road.waitUntil([&] {
                 return m_road
                     .find([](const Widget &w) {
                         // After the choice, the notebook's name must appear on something other
                         // than a picker row.
                         return w.text == kNotebook && w.className != QLatin1String("item");
                     })
                     .has_value();
             })) << m_road.describe().toStdString();
         }},
        {"notebook-chosen",
         [&] {
             // The picker's back button also has "Back" in its text.
             clickBarButton([](const Widget &w) { return w.text.contains(QLatin1String("Back")); },
                            QStringLiteral("the picker's back button"));
             EXPECT_TRUE(m_road.waitUntil([&] {
                 return previewReady() &&
                        m_road.find(ofClassWithText(QStringLiteral("QPushButton"), kNotebook));
             })) << m_road.describe().toStdString();
         }},
        {"back",
         [&] {
             ASSERT_NO_FATAL_FAILURE(leavePreview());
             EXPECT_TRUE(m_road.waitForSessions(3));
         }},
        {"preview-again",
         [&] {
             // The session is found by its new title. Its title, tags and notebook must have been
             // kept across leaving and opening it again.
             ASSERT_NO_FATAL_FAILURE(clickFound([&] { return m_road.cellShowing(kTitle); },
                                                QStringLiteral("the titled session")));
             ASSERT_TRUE(m_road.waitUntil([&] { return previewReady(); })) << m_road.describe().toStdString();
             const std::optional<Widget> title = titleNow();
             ASSERT_TRUE(title) << m_road.describe().toStdString();
             EXPECT_EQ(title->text, kTitle);
             EXPECT_TRUE(showsTag(kTypedTag));
             EXPECT_TRUE(showsTag(kSuggestedTag));
             EXPECT_TRUE(m_road.find(ofClassWithText(QStringLiteral("QPushButton"), kNotebook)));
         }},
        {"sent",
         [&] {
             // Send must deliver exactly one note and remove its session: three sessions become
             // two.
             clickBarButton(QStringLiteral("Send"));
             ASSERT_TRUE(m_road.waitUntil([&] { return !m_road.service().receivedNotes().empty(); }))
                 << m_road.describe().toStdString() << m_road.programOutput().toStdString();
             ASSERT_TRUE(m_road.waitUntil([&] { return !m_road.find(isWebView); }));
             ASSERT_TRUE(m_road.waitForSessions(2));
             ASSERT_TRUE(m_road.programRunning()) << m_road.programOutput().toStdString();

             const std::vector<edam::Note> notes = m_road.service().receivedNotes();
             ASSERT_EQ(notes.size(), 1u);
             const edam::Note &note = notes.front();
             const fakeevernote::Account account = *m_road.service().account();
             EXPECT_EQ(QString::fromStdString(note.title), kTitle);
             const edam::Notebook *notebook = roadtest::notebookNamed(account, kNotebook);
             ASSERT_TRUE(notebook);
             EXPECT_EQ(note.notebookGuid, notebook->guid);
             const QStringList tags = roadtest::noteTags(account, note);
             EXPECT_TRUE(tags.contains(kTypedTag) && tags.contains(kSuggestedTag))
                 << tags.join(',').toStdString();
             const QString content = QString::fromStdString(note.content);
             // Only the first 12 letters of the edit are checked, so markup placed inside the
             // words by the highlight does not matter.
             EXPECT_TRUE(content.contains(kEdit.trimmed().left(12))) << note.content;
             // The highlight is sent as a background colour in the note's markup.
             EXPECT_TRUE(content.contains(QLatin1String("background-color"))) << note.content;
             bool pictureSent = false;
             // The picture must be one of the note's resources, byte for byte.
             for (const edam::Resource &resource : note.resources)
                 pictureSent = pictureSent || QByteArray::fromStdString(resource.data.body) == m_picture;
             EXPECT_TRUE(pictureSent) << note.resources.size() << " resources";
         }},
        {"too-large-session", [&] { sendTooLargeSession(); }},
        {"back-from-the-long-report",
         [&] {
             // Back saves the page: some 6 MB read back from the page and written.
             ASSERT_NO_FATAL_FAILURE(leavePreview(300s));
             // The long report's session stays after it is saved.
             EXPECT_TRUE(m_road.waitForSessions(3));
         }},
        {"picture-that-never-comes", [&] { pageWithAPictureThatNeverComes(); }},
        {"statistics",
         [&] {
             clickWidget(
                 [](const Widget &w) { return w.accessibleName == QLatin1String("Settings") && w.enabled; },
                 QStringLiteral("the settings button"));
             clickWidget(
                 [](const Widget &w) { return w.text.contains(QLatin1String("Statistic")) && w.enabled; },
                 QStringLiteral("the statistics row"));
             // The label "1" is the one note sent in the "sent" step.
             EXPECT_TRUE(
                 m_road.waitFor(withText(QStringLiteral("You saved")), QStringLiteral("the statistics")));
             EXPECT_TRUE(m_road.waitFor(ofClassWithText(QStringLiteral("QLabel"), QStringLiteral("1")),
                                        QStringLiteral("one note sent")));
         }},
        {"settings",
         [&] {
             // The bar's back button names the screen it goes back to ("‹ Settings").
             clickBarButton([](const Widget &w) { return w.text.startsWith(QStringLiteral("‹")); },
                            QStringLiteral("the statistics' back button"));
             // Logout shows only on the settings screen.
             EXPECT_TRUE(m_road.waitFor(withText(QStringLiteral("Logout")), QStringLiteral("the settings")));
         }},
        {"signed-out-again",
         [&] {
             clickBarButton(QStringLiteral("Logout"));
             const auto signInShown = [&] {
                 return m_road.find(withText(QStringLiteral("Sign in with Evernote"))).has_value();
             };
             const auto question = [&] { return m_road.find(ofClass(QStringLiteral("QMessageBox"))); };
             // The result is ignored: a confirmation may or may not be shown, and either case is
             // handled below.
             m_road.waitUntil([&] { return signInShown() || question().has_value(); });
             if (const std::optional<Widget> box = question()) {
                 // A confirmation: its button that signs out.
                 clickWidget(
                     [&](const Widget &w) {
                         // Only a button inside the message box's rectangle is clicked.
                         return box->rect.contains(w.rect.center()) &&
                                w.className == QLatin1String("QPushButton") &&
                                w.text.contains(QLatin1String("Log"));
                     },
                     QStringLiteral("the confirmation"));
             }
             EXPECT_TRUE(m_road.waitFor(withText(QStringLiteral("Sign in with Evernote")),
                                        QStringLiteral("the sign-in screen")));
         }},
        {"closed", [&] { quitProgram(); }},
    };

    // walk runs each step in turn, as the file's header describes.
    roadtest::walk(m_road, steps);
}

} // namespace
