// The road of a user, walked through the program itself: one table of steps, each done as the user
// does it, checked, and saved as a screenshot (build/debug/screenshots/road/NN-step.png).
#include "RoadTestSupport.h"

#include <QBuffer>
#include <QDate>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace edam = evernote::edam;
using roadtest::ofClass;
using roadtest::ofClassWithText;
using roadtest::Road;
using roadtest::Widget;
using roadtest::withText;

const QString kCopiedText = QStringLiteral("Meet at the old mill at ten, bring the map and a flask of tea.");
const QString kEdit = QStringLiteral(" Edited on the road");
const QString kTitle = QStringLiteral("Road trip");
const QString kTypedTag = QStringLiteral("travel");
const QString kSuggestedTag = QStringLiteral("reading");
const QString kNotebook = QStringLiteral("Reading");

QByteArray copiedPicture()
{
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(QColor(0x15, 0x65, 0xc0));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 80, 100), QColor(0xe5, 0x39, 0x35));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The bar's Done (the editing toolbar has one too, which closes the keyboard).
bool isDoneBarButton(const Widget &widget)
{
    return widget.text == QLatin1String("Done") && widget.enabled && !widget.toolTip.contains(QLatin1String("keyboard"));
}

// The sign-in pages and the session page (a view of its own kind).
bool isWebView(const Widget &widget)
{
    return widget.className == QLatin1String("QWebEngineView") || widget.className == QLatin1String("PreviewWebView");
}

bool isSessionCell(const Widget &widget)
{
    return widget.className == QLatin1String("ClipSessionViewCell");
}

// Pixels of a highlight (a yellow, paler while the word is still selected) in an image.
int highlightedPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (c.red() > 200 && c.green() > 200 && c.red() - c.blue() > 40)
                ++count;
        }
    }
    return count;
}

// Pixels of text and lines in an image of a page on white.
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

class RoadTest : public ::testing::Test
{
protected:
    struct Step
    {
        const char *name;
        std::function<void()> run;
    };

    size_t sessionCount() { return m_road.findAll(isSessionCell).size(); }
    bool waitForSessions(size_t count)
    {
        const bool reached = m_road.waitUntil([&] { return sessionCount() == count; });
        EXPECT_TRUE(reached) << "sessions shown: " << sessionCount() << ", expected " << count << "\n"
                             << m_road.describe().toStdString();
        return reached;
    }
    // The session cell that shows `text` somewhere in it.
    std::optional<Widget> cellShowing(const QString &text)
    {
        const auto cells = m_road.findAll(isSessionCell);
        for (const Widget &label : m_road.findAll([&](const Widget &w) { return w.text.contains(text); })) {
            for (const Widget &cell : cells) {
                if (cell.rect.contains(label.rect.center()))
                    return cell;
            }
        }
        return std::nullopt;
    }
    void clickWidget(const roadtest::WidgetTest &test, const QString &what)
    {
        std::optional<Widget> widget = m_road.waitFor(test, what);
        ASSERT_TRUE(widget);
        // Below the window's edge (a long settings list): the wheel brings it up, as for a user.
        for (int turn = 0; turn < 20 && !m_road.programWindowRect().adjusted(0, 0, 0, -20).contains(widget->center());
             ++turn) {
            m_road.scroll(m_road.programWindowRect().center(), 1);
            m_road.waitUntil([] { return false; }, 300ms);
            widget = m_road.waitFor(test, what);
            ASSERT_TRUE(widget);
        }
        m_road.click(widget->center());
    }
    void clickButton(const QString &text)
    {
        clickWidget([&](const Widget &w) { return w.text == text && w.enabled; }, text);
    }
    // A button of the navigation bar. A screen's other bar items stay visible widgets of their own,
    // covered by the screen, until the bar holds them: only the one in the bar's row is the user's.
    bool inBar(const Widget &w) { return w.rect.top() < m_road.programWindowRect().top() + 44; }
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
    void leavePreview()
    {
        clickBarButton([](const Widget &w) { return w.text.contains(QLatin1String("Back")); },
                       QStringLiteral("Back"));
        m_road.waitUntil([&] { return !m_road.find(isWebView) || !m_road.programRunning(); });
        ASSERT_TRUE(m_road.programRunning()) << m_road.programOutput().toStdString();
        ASSERT_FALSE(m_road.find(isWebView)) << m_road.describe().toStdString();
        m_road.waitUntil([] { return false; }, std::chrono::seconds(1));
        ASSERT_TRUE(m_road.programRunning()) << m_road.programOutput().toStdString();
    }
    void copyFromAnotherProgram(const std::function<void()> &copy)
    {
        m_road.activateOtherWindow();
        ASSERT_FALSE(m_road.programIsActive());
        copy();
    }
    // The topmost session cell (the newest session).
    std::optional<Widget> newestCell()
    {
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
        const std::optional<Widget> text = cellShowing(QStringLiteral("Meet at the old mill"));
        const std::optional<Widget> page = cellShowing(m_road.pageTitle());
        for (const Widget &cell : m_road.findAll(isSessionCell)) {
            if ((!text || cell.rect != text->rect) && (!page || cell.rect != page->rect))
                return cell;
        }
        return std::nullopt;
    }
    // The session page's web view of the preview.
    std::optional<Widget> previewPage()
    {
        return m_road.waitFor(isWebView, QStringLiteral("a page"));
    }
    // The first clip of the page shown: the picture is the only clip, under the header's tag field.
    std::optional<Widget> firstClipArea()
    {
        const std::optional<Widget> page = previewPage();
        const std::optional<Widget> tags = m_road.find(ofClass(QStringLiteral("TWTagField")));
        if (!page || !tags)
            return std::nullopt;
        Widget area = *page;
        area.rect = QRect(page->rect.left(), tags->rect.bottom(), page->rect.width(), 200);
        return area;
    }
    std::vector<QString> tagsShown()
    {
        std::vector<QString> tags;
        // The tag cells: labels inside the tag field (the input is a line edit).
        const std::optional<Widget> field = m_road.find(ofClass(QStringLiteral("TWTagField")));
        if (!field)
            return tags;
        for (const Widget &cell : m_road.findAll([&](const Widget &w) {
                 return field->rect.contains(w.rect.center()) &&
                        (w.className == QLatin1String("TWTagCell") || w.className == QLatin1String("QLabel"));
             }))
            tags.push_back(cell.text);
        return tags;
    }
    bool showsTag(const QString &tag)
    {
        const auto tags = tagsShown();
        return std::find(tags.begin(), tags.end(), tag) != tags.end();
    }
    // The tag field's input, opened by a click on the field when it is not.
    std::optional<Widget> tagInput()
    {
        if (!m_road.find(isTagInput())) {
            if (const std::optional<Widget> field = m_road.find(ofClass(QStringLiteral("TWTagField"))))
                m_road.click(field->center());
        }
        return m_road.waitFor(isTagInput(), QStringLiteral("the tag field"));
    }
    // The line edit inside the tag field.
    roadtest::WidgetTest isTagInput()
    {
        const std::optional<Widget> field = m_road.find(ofClass(QStringLiteral("TWTagField")));
        const QRect area = field ? field->rect : QRect();
        return [area](const Widget &w) {
            return (w.className == QLatin1String("QLineEdit") || w.className == QLatin1String("TWTagInputField")) &&
                   area.contains(w.rect.center());
        };
    }
    // The header's first line edit (the tag field's input lies below it).
    static bool isTitleField(const Widget &w)
    {
        return w.className == QLatin1String("QLineEdit") && w.rect.width() > 150 && w.rect.height() < 40 &&
               w.rect.top() < 330;
    }
    std::optional<Widget> titleField()
    {
        return m_road.waitFor(isTitleField, QStringLiteral("the title field"));
    }
    // What the title field shows now (empty when it is not shown).
    Widget titleNow() { return m_road.find(isTitleField).value_or(Widget{}); }
    // Send is offered and the page under the header has drawn its clips (Arrange does nothing
    // before the page has loaded, though it looks ready).
    bool previewReady()
    {
        const std::optional<Widget> page = m_road.find(isWebView);
        const std::optional<Widget> tags = m_road.find(ofClass(QStringLiteral("TWTagField")));
        if (!page || !tags || !sendOffered())
            return false;
        return darkPixels(m_road.capture(QRect(page->rect.left(), tags->rect.bottom(), page->rect.width(), 200))) > 300;
    }
    bool sendOffered()
    {
        return m_road.find([&](const Widget &w) { return w.text == QLatin1String("Send") && w.enabled && inBar(w); })
            .has_value();
    }
    const edam::Notebook *notebookNamed(const fakeevernote::Account &account, const QString &name)
    {
        for (const edam::Notebook &notebook : account.notebooks) {
            if (QString::fromStdString(notebook.name) == name)
                return &notebook;
        }
        return nullptr;
    }

    // A page with one picture whose host never answers: copied from a browser, opened, and ready as
    // soon as its text shows (Send within 2 s), then left as it was.
    void pageWithAPictureThatNeverComes()
    {
        const size_t before = sessionCount();
        const QString address = m_slowHost.url().toString();
        const QByteArray fragment = "<html><body><h2>The lighthouse keeper</h2><p>Notes from the cliff path, "
                                    "with a photograph that never loads.</p><p><img src=\"" +
                                    address.toUtf8() +
                                    "lighthouse.jpg\" width=\"200\" height=\"120\"></p></body></html>";
        copyFromAnotherProgram([&] {
            m_road.copyWithFormats({{QStringLiteral("text/html"), fragment},
                                    {QStringLiteral("text/x-moz-url-priv"),
                                     (address + QStringLiteral("notes.html")).toUtf8()}});
        });
        ASSERT_TRUE(waitForSessions(before + 1));
        m_road.activateProgram();
        const std::optional<Widget> cell = cellShowing(QStringLiteral("lighthouse"));
        ASSERT_TRUE(cell) << m_road.describe().toStdString();
        m_road.click(cell->center());
        // The text is drawn under the header.
        ASSERT_TRUE(m_road.waitUntil([&] {
            const std::optional<Widget> area = firstClipArea();
            return area && darkPixels(m_road.capture(area->rect)) > 300;
        })) << m_road.describe().toStdString();
        EXPECT_TRUE(m_road.waitUntil([&] { return sendOffered(); }, std::chrono::seconds(2)))
            << "Send is still disabled 2 s after the text showed\n"
            << m_road.describe().toStdString();
        ASSERT_NO_FATAL_FAILURE(leavePreview());
        EXPECT_TRUE(waitForSessions(before + 1));
    }

    Road m_road;
    QByteArray m_picture = copiedPicture();
    testsupport::UnresponsivePort m_slowHost;
};

TEST_F(RoadTest, aNewUserClipsEditsAndSendsThroughTheWindow)
{
    const std::vector<Step> steps = {
        {"signed-out",
         [&] {
             m_road.startProgram();
             m_road.waitFor(withText(QStringLiteral("Sign in with Evernote")), QStringLiteral("the sign-in button"));
             EXPECT_FALSE(m_road.find(ofClass(QStringLiteral("ClipSessionViewCell"))));
         }},
        {"sign-in-page",
         [&] {
             clickButton(QStringLiteral("Sign in with Evernote"));
             ASSERT_TRUE(m_road.waitUntil([&] { return m_road.oauthStepSeen("oauth sign-in page"); }))
                 << m_road.describe().toStdString();
             ASSERT_TRUE(previewPage());
             // Its heading is drawn once the page is laid out and its form can be clicked.
             const std::optional<Widget> page = previewPage();
             ASSERT_TRUE(page);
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
             m_road.click(page->rect.topLeft() + QPoint(page->rect.width() / 2, 60));
             ASSERT_TRUE(m_road.waitUntil([&] { return m_road.oauthStepSeen("oauth access-token"); }))
                 << m_road.describe().toStdString();
             ASSERT_TRUE(m_road.waitFor([](const Widget &w) { return w.accessibleName == QLatin1String("Modes"); },
                                        QStringLiteral("the sessions screen")));
             EXPECT_TRUE(m_road.waitUntil(
                 [&] { return !m_road.find(withText(QStringLiteral("Sign in with Evernote"))); }));
         }},
        {"copied-text",
         [&] {
             copyFromAnotherProgram([&] { m_road.copyWithXclip(kCopiedText.toUtf8(), QStringLiteral("UTF8_STRING")); });
             ASSERT_TRUE(waitForSessions(1));
             EXPECT_TRUE(m_road.waitUntil([&] { return cellShowing(QStringLiteral("Meet at the old mill")).has_value(); }))
                 << m_road.describe().toStdString();
         }},
        {"copied-address",
         [&] {
             // As a browser copies a link (a loopback address with a port is no address as plain text).
             copyFromAnotherProgram([&] {
                 m_road.copyWithXclip(m_road.pageAddress().toUtf8() + "\r\n", QStringLiteral("text/uri-list"));
             });
             ASSERT_TRUE(waitForSessions(2));
             // The page is fetched and its article becomes the clip.
             EXPECT_TRUE(m_road.waitUntil([&] { return cellShowing(m_road.pageTitle()).has_value(); }))
                 << m_road.describe().toStdString();
         }},
        {"copied-page-fragment",
         [&] {
             const QByteArray fragment =
                 "<html><body><h2>From the walk</h2><p>The <b>stepping stones</b> by the weir are slippery "
                 "after rain.</p><p><img src=\"" +
                 m_road.pageAddress().replace(QLatin1String("article.html"), QLatin1String("picture.png")).toUtf8() +
                 "\" width=\"120\" height=\"80\"></p></body></html>";
             copyFromAnotherProgram([&] {
                 m_road.copyWithFormats({{QStringLiteral("text/html"), fragment},
                                         {QStringLiteral("text/x-moz-url-priv"), m_road.pageAddress().toUtf8()}});
             });
             // Copies from one page join its session: its cell counts two clips.
             ASSERT_TRUE(m_road.waitUntil([&] {
                 const std::optional<Widget> cell = cellShowing(m_road.pageTitle());
                 return cell && m_road.find([&](const Widget &w) {
                     return cell->rect.contains(w.rect.center()) && w.className == QLatin1String("QLabel") &&
                            w.text == QLatin1String("2");
                 });
             })) << m_road.describe().toStdString();
             EXPECT_EQ(sessionCount(), 2u);
         }},
        {"copied-picture",
         [&] {
             copyFromAnotherProgram([&] { m_road.copyWithXclip(m_picture, QStringLiteral("image/png")); });
             ASSERT_TRUE(waitForSessions(3));
         }},
        {"list",
         [&] {
             m_road.activateProgram();
             // The day band names today.
             const std::optional<Widget> band =
                 m_road.waitFor(ofClass(QStringLiteral("ClipSessionHeaderView")), QStringLiteral("the day band"));
             ASSERT_TRUE(band);
             EXPECT_TRUE(m_road.find([&](const Widget &w) {
                 return band->rect.contains(w.rect.center()) &&
                        (w.text == QLatin1String("Today") ||
                         w.text.contains(QString::number(QDate::currentDate().day())));
             })) << m_road.describe().toStdString();
             const std::optional<Widget> cell = newestCell();
             ASSERT_TRUE(cell);
             EXPECT_GT(cell->rect.width(), m_road.programWindowRect().width() * 3 / 4);
         }},
        {"tiles",
         [&] {
             const std::optional<Widget> modes =
                 m_road.waitFor([](const Widget &w) { return w.accessibleName == QLatin1String("Modes"); },
                                QStringLiteral("the mode control"));
             ASSERT_TRUE(modes);
             m_road.click(modes->rect.topLeft() + QPoint(modes->rect.width() * 3 / 4, modes->rect.height() / 2));
             EXPECT_TRUE(m_road.waitUntil([&] {
                 const std::optional<Widget> cell = newestCell();
                 return cell && cell->rect.width() < m_road.programWindowRect().width() * 2 / 3;
             })) << m_road.describe().toStdString();
             EXPECT_EQ(sessionCount(), 3u);
         }},
        {"list-again",
         [&] {
             const std::optional<Widget> modes =
                 m_road.waitFor([](const Widget &w) { return w.accessibleName == QLatin1String("Modes"); },
                                QStringLiteral("the mode control"));
             ASSERT_TRUE(modes);
             m_road.click(modes->rect.topLeft() + QPoint(modes->rect.width() / 4, modes->rect.height() / 2));
             EXPECT_TRUE(m_road.waitUntil([&] {
                 const std::optional<Widget> cell = newestCell();
                 return cell && cell->rect.width() > m_road.programWindowRect().width() * 3 / 4;
             })) << m_road.describe().toStdString();
         }},
        {"preview-of-a-page",
         [&] {
             const std::optional<Widget> cell = cellShowing(m_road.pageTitle());
             ASSERT_TRUE(cell);
             m_road.click(cell->center());
             ASSERT_TRUE(m_road.waitUntil([&] { return previewReady(); })) << m_road.describe().toStdString();
         }},
        {"arranging",
         [&] {
             clickBarButton(QStringLiteral("Arrange"));
             EXPECT_TRUE(m_road.waitUntil([&] {
                 return m_road.find([&](const Widget &w) { return isDoneBarButton(w) && inBar(w); }) && !titleNow().enabled;
             })) << m_road.describe().toStdString();
         }},
        {"arranged",
         [&] {
             clickBarButton(isDoneBarButton, QStringLiteral("Done"));
             EXPECT_TRUE(m_road.waitUntil([&] { return previewReady() && titleNow().enabled; }))
                 << m_road.describe().toStdString();
         }},
        {"back-from-the-page",
         [&] {
             ASSERT_NO_FATAL_FAILURE(leavePreview());
             EXPECT_TRUE(waitForSessions(3));
         }},
        {"preview",
         [&] {
             const std::optional<Widget> cell = pictureCell();
             ASSERT_TRUE(cell);
             m_road.click(cell->center());
             ASSERT_TRUE(m_road.waitUntil([&] { return previewReady(); })) << m_road.describe().toStdString();
         }},
        {"edited",
         [&] {
             const std::optional<Widget> area = firstClipArea();
             ASSERT_TRUE(area);
             const QRect clip = area->rect;
             // The picture (its blue half is dark) is drawn.
             ASSERT_TRUE(m_road.waitUntil([&] { return darkPixels(m_road.capture(clip)) > 4000; }))
                 << "the picture is not shown";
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
             clickWidget([](const Widget &w) { return w.toolTip.contains(QLatin1String("Highlight")) && w.enabled; },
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
             m_road.key(QStringLiteral("ctrl+a"));
             m_road.type(kTitle);
             EXPECT_TRUE(m_road.waitUntil([&] { return titleNow().text == kTitle; }))
                 << m_road.describe().toStdString();
         }},
        {"tag-typed",
         [&] {
             const std::optional<Widget> input = tagInput();
             ASSERT_TRUE(input);
             m_road.click(input->center());
             m_road.type(kTypedTag);
             m_road.key(QStringLiteral("Return"));
             EXPECT_TRUE(m_road.waitUntil([&] { return showsTag(kTypedTag); })) << m_road.describe().toStdString();
         }},
        {"tag-suggested",
         [&] {
             const std::optional<Widget> input = tagInput();
             ASSERT_TRUE(input);
             if (!input->focus)
                 m_road.click(input->center());
             m_road.type(QStringLiteral("rea"));
             // The strip builds its cells anew at each key: click one only once all three are in.
             const roadtest::WidgetTest typed = isTagInput();
             ASSERT_TRUE(m_road.waitUntil([&] {
                 return m_road.find([&](const Widget &w) { return typed(w) && w.text == QLatin1String("rea"); })
                     .has_value();
             })) << m_road.describe().toStdString();
             clickWidget(ofClassWithText(QStringLiteral("TWAutoCompletionToolbarCell"), kSuggestedTag),
                         QStringLiteral("the suggestion"));
             EXPECT_TRUE(m_road.waitUntil([&] { return showsTag(kSuggestedTag); })) << m_road.describe().toStdString();
             EXPECT_FALSE(showsTag(QStringLiteral("rea")));
             EXPECT_TRUE(showsTag(kTypedTag));
         }},
        {"notebook-picker",
         [&] {
             clickWidget(
                 [](const Widget &w) {
                     return w.className == QLatin1String("QPushButton") && (w.text == QLatin1String("Notebook") ||
                                                                            w.text == QLatin1String("Inbox"));
                 },
                 QStringLiteral("the notebook button"));
             const std::optional<Widget> row = m_road.waitFor(
                 [](const Widget &w) { return w.className == QLatin1String("item") && w.text == kNotebook; },
                 QStringLiteral("the notebook's row"));
             ASSERT_TRUE(row);
             EXPECT_TRUE(m_road.find([](const Widget &w) {
                 return w.className == QLatin1String("item") && w.text == QLatin1String("Work");
             }));
             m_road.click(row->center());
             EXPECT_TRUE(m_road.waitUntil([&] {
                 return m_road.find([](const Widget &w) {
                     return w.text == kNotebook && w.className != QLatin1String("item");
                 }).has_value();
             })) << m_road.describe().toStdString();
         }},
        {"notebook-chosen",
         [&] {
             clickBarButton([](const Widget &w) { return w.text.contains(QLatin1String("Back")); },
                         QStringLiteral("the picker's back button"));
             EXPECT_TRUE(m_road.waitUntil([&] {
                 return previewReady() && m_road.find(ofClassWithText(QStringLiteral("QPushButton"), kNotebook));
             })) << m_road.describe().toStdString();
         }},
        {"back",
         [&] {
             ASSERT_NO_FATAL_FAILURE(leavePreview());
             EXPECT_TRUE(waitForSessions(3));
         }},
        {"preview-again",
         [&] {
             const std::optional<Widget> cell = cellShowing(kTitle);
             ASSERT_TRUE(cell) << "the title is not in the list\n" << m_road.describe().toStdString();
             m_road.click(cell->center());
             ASSERT_TRUE(m_road.waitUntil([&] { return previewReady(); })) << m_road.describe().toStdString();
             EXPECT_EQ(titleNow().text, kTitle);
             EXPECT_TRUE(showsTag(kTypedTag));
             EXPECT_TRUE(showsTag(kSuggestedTag));
             EXPECT_TRUE(m_road.find(ofClassWithText(QStringLiteral("QPushButton"), kNotebook)));
         }},
        {"sent",
         [&] {
             clickBarButton(QStringLiteral("Send"));
             ASSERT_TRUE(m_road.waitUntil([&] { return !m_road.service().receivedNotes().empty(); }))
                 << m_road.describe().toStdString() << m_road.programOutput().toStdString();
             ASSERT_TRUE(m_road.waitUntil([&] { return !m_road.find(isWebView); }));
             ASSERT_TRUE(waitForSessions(2));
             ASSERT_TRUE(m_road.programRunning()) << m_road.programOutput().toStdString();

             const std::vector<edam::Note> notes = m_road.service().receivedNotes();
             ASSERT_EQ(notes.size(), 1u);
             const edam::Note &note = notes.front();
             const fakeevernote::Account account = *m_road.service().account();
             EXPECT_EQ(QString::fromStdString(note.title), kTitle);
             const edam::Notebook *notebook = notebookNamed(account, kNotebook);
             ASSERT_TRUE(notebook);
             EXPECT_EQ(note.notebookGuid, notebook->guid);
             QStringList tags;
             for (const std::string &name : note.tagNames)
                 tags << QString::fromStdString(name);
             for (const edam::Tag &tag : account.tags) {
                 if (std::find(note.tagGuids.begin(), note.tagGuids.end(), tag.guid) != note.tagGuids.end())
                     tags << QString::fromStdString(tag.name);
             }
             EXPECT_TRUE(tags.contains(kTypedTag) && tags.contains(kSuggestedTag)) << tags.join(',').toStdString();
             const QString content = QString::fromStdString(note.content);
             EXPECT_TRUE(content.contains(kEdit.trimmed().left(12))) << note.content;
             EXPECT_TRUE(content.contains(QLatin1String("background-color"))) << note.content;
             bool pictureSent = false;
             for (const edam::Resource &resource : note.resources)
                 pictureSent = pictureSent || QByteArray::fromStdString(resource.data.body) == m_picture;
             EXPECT_TRUE(pictureSent) << note.resources.size() << " resources";
         }},
        {"picture-that-never-comes", [&] { pageWithAPictureThatNeverComes(); }},
        {"statistics",
         [&] {
             clickWidget([](const Widget &w) { return w.accessibleName == QLatin1String("Settings") && w.enabled; },
                         QStringLiteral("the settings button"));
             clickWidget([](const Widget &w) { return w.text.contains(QLatin1String("Statistic")) && w.enabled; },
                         QStringLiteral("the statistics row"));
             EXPECT_TRUE(m_road.waitFor(withText(QStringLiteral("You saved")), QStringLiteral("the statistics")));
             EXPECT_TRUE(m_road.waitFor(ofClassWithText(QStringLiteral("QLabel"), QStringLiteral("1")),
                                        QStringLiteral("one note sent")));
         }},
        {"settings",
         [&] {
             // The bar's back button names the screen it goes back to ("‹ Settings").
             clickBarButton([](const Widget &w) { return w.text.startsWith(QStringLiteral("‹")); },
                            QStringLiteral("the statistics' back button"));
             EXPECT_TRUE(m_road.waitFor(withText(QStringLiteral("Logout")), QStringLiteral("the settings")));
         }},
        {"signed-out-again",
         [&] {
             clickBarButton(QStringLiteral("Logout"));
             const auto signInShown = [&] { return m_road.find(withText(QStringLiteral("Sign in with Evernote"))).has_value(); };
             const auto question = [&] { return m_road.find(ofClass(QStringLiteral("QMessageBox"))); };
             m_road.waitUntil([&] { return signInShown() || question().has_value(); });
             if (const std::optional<Widget> box = question()) {
                 // A confirmation: its button that signs out.
                 clickWidget(
                     [&](const Widget &w) {
                         return box->rect.contains(w.rect.center()) && w.className == QLatin1String("QPushButton") &&
                                w.text.contains(QLatin1String("Log"));
                     },
                     QStringLiteral("the confirmation"));
             }
             EXPECT_TRUE(m_road.waitFor(withText(QStringLiteral("Sign in with Evernote")),
                                        QStringLiteral("the sign-in screen")));
         }},
    };

    int number = 0;
    for (const Step &step : steps) {
        ++number;
        SCOPED_TRACE(step.name);
        step.run();
        m_road.screenshot(QStringLiteral("%1-%2").arg(number, 2, 10, QLatin1Char('0')).arg(QLatin1String(step.name)));
        ASSERT_FALSE(HasFailure()) << "step " << step.name << " failed; the program said:\n"
                                   << m_road.programOutput().toStdString();
    }
}

} // namespace
