// The header over the session page: the error banner and the page's top spacing, the title and its
// placeholder, tags (the letter-case rule and the suggestions from the stored tags), and arrange mode.
#include "PreviewScreenSupport.h"

#include "Views/TWErrorMessageView.h"
#include "webcontent/TWENMLHelper.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>

using namespace previewtest;

namespace {

// Works on a standalone PreviewView rather than the screen opened by open(). The three stored tags
// are the source of the suggestions, and taps records each notebook request.
class PreviewHeader : public PreviewScreenTest
{
public:
    // The view is shown and made active before any test runs: a widget reports focus only while
    // its window is active, and the tag suggestions appear on focus.
    void SetUp() override
    {
        PreviewScreenTest::SetUp();
        layer().findOrCreateTag(QStringLiteral("g1"), QStringLiteral("reading"));
        layer().findOrCreateTag(QStringLiteral("g2"), QStringLiteral("Coffee, black"));
        layer().findOrCreateTag(QStringLiteral("g3"), QStringLiteral("art"));
        view = std::make_unique<PreviewView>();
        view->setPreviewDelegate(&taps);
        view->resize(320, 568);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }
    // The view is destroyed before the base fixture tears down.
    void TearDown() override
    {
        view.reset();
        PreviewScreenTest::TearDown();
    }

    // The spy is made before setSession so that a fast pageLoaded is caught. An ASSERT in a void
    // helper only returns from the helper, so the calling test goes on after a timeout.
    void load(const TWClipSession::Ptr &session)
    {
        QSignalSpy loaded(view.get(), &PreviewContentView::pageLoaded);
        view->setSession(session, layer().itemsWithSession(*session));
        ASSERT_TRUE(testsupport::waitFor([&] { return !loaded.isEmpty(); }, std::chrono::seconds(60)));
    }

    // The body's top spacing as the page has it, in pixels.
    int pagePadding()
    {
        // Polls until the page's inline paddingTop equals topInset, because the page takes the new
        // spacing after the view changes; an empty style reads as 0. If the two never match, the
        // last value read is returned for the caller's check to report. It is -1 only when no read
        // was made.
        std::optional<int> padding;
        testsupport::waitFor([&] {
            padding =
                runInPage(view->webView(), QStringLiteral("parseInt(document.body.style.paddingTop || '0')"))
                    .toInt();
            return *padding == view->topInset();
        });
        return padding.value_or(-1);
    }

    struct Taps : PreviewViewDelegate
    {
        void previewViewNotebookTapped(PreviewView *, QObject *sender) override { senders.append(sender); }
        QList<QObject *> senders;
    } taps;
    std::unique_ptr<PreviewView> view;
};

// Without a banner the title field sits at y 4. A failed session's banner adds kMessageHeight to
// the inset and to the page padding, and moves the title to kMessageHeight + 4.
TEST_F(PreviewHeader, AFailedSessionShowsTheBannerAndPushesThePageDown)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("Words of the first clip")});
    load(session);
    EXPECT_FALSE(view->messageView()->isVisible());
    EXPECT_EQ(view->titleField()->placeholderText(), QStringLiteral("Web Clip at example.com"));
    const int plain = view->topInset();
    EXPECT_EQ(pagePadding(), plain);
    EXPECT_EQ(view->titleField()->y(), 4);

    session->setErrorTitle(QStringLiteral("Usage Exceeded"));
    session->setErrorMessage(
        QStringLiteral("Evernote usage has been temporarily exceeded. Please try again later."));
    // The error is set on the session, so a reload is needed for the view to show it.
    load(session);
    EXPECT_TRUE(view->messageView()->isVisible());
    EXPECT_EQ(view->messageView()->title(), QStringLiteral("Usage Exceeded"));
    EXPECT_EQ(view->messageView()->height(), PreviewView::kMessageHeight);
    EXPECT_EQ(view->topInset(), plain + PreviewView::kMessageHeight);
    EXPECT_EQ(pagePadding(), plain + PreviewView::kMessageHeight);
    EXPECT_EQ(view->titleField()->y(), PreviewView::kMessageHeight + 4);

    // The whole message is the banner's tool tip, shown as written even when it looks like markup.
    const QString markup =
        QStringLiteral("Quota <b>reached</b> &amp; more at <a href=\"https://example.com/\">the site</a>");
    // The label shows the markup as plain text. The tool tip is rich text whose plain-text
    // rendering gives back the exact characters, so the tags and entity come out escaped and are
    // not drawn.
    session->setErrorMessage(markup);
    load(session);
    EXPECT_EQ(view->messageView()->messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->messageView()->messageLabel()->text(), markup);
    // A tool tip is drawn as rich text when it looks like it: the banner's is rich text that shows the
    // message's own characters.
    const QString tip = view->messageView()->messageLabel()->toolTip();
    ASSERT_TRUE(Qt::mightBeRichText(tip));
    QTextDocument toolTip;
    toolTip.setHtml(tip);
    EXPECT_EQ(toolTip.toPlainText(), markup);

    // Tags wrapping onto more lines push the page further down.
    QStringList many;
    // Twelve long tags must push the inset more than 30 pixels past the banner, and the page
    // padding must follow it.
    for (int i = 0; i < 12; ++i)
        many.append(QStringLiteral("tag number %1").arg(i));
    view->setTags(many);
    EXPECT_GT(view->topInset(), plain + PreviewView::kMessageHeight + 30);
    EXPECT_EQ(pagePadding(), view->topInset());

    // The notebook's icon and button both ask for the picker.
    uitestTap(view->notebookButton());
    uitestTap(view->notebookIcon());
    EXPECT_EQ(taps.senders, (QList<QObject *>{view->notebookButton(), view->notebookIcon()}));
}

// "reading" is refused because "Reading" is already on the session, while "travel" is added after
// it.
TEST_F(PreviewHeader, TagsDifferingOnlyInLetterCaseAreRefused)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One")});
    session->setTags({QStringLiteral("Reading")});
    load(session);
    QLineEdit *input = view->tagTextField();
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("reading"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(view->tags(), QStringList{QStringLiteral("Reading")});
    input->clear();
    QTest::keyClicks(input, QStringLiteral("travel"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(view->tags(), (QStringList{QStringLiteral("Reading"), QStringLiteral("travel")}));
}

// The items are sorted ignoring case, so Coffee sits between art and reading. Typing "cof" filters
// them down to one. The chosen tag is stored under its sanitised name, which differs from the raw
// one, and choosing it again adds nothing. A cell is 32 pixels high and wider than 14.
TEST_F(PreviewHeader, ASuggestionAddsTheSanitisedTagAndClearsTheInput)
{
    load(sessionWithTexts({QStringLiteral("One")}));
    // The stored tags, sorted without regard to case.
    EXPECT_EQ(
        view->autoCompletionView()->items(),
        (QStringList{QStringLiteral("art"), QStringLiteral("Coffee, black"), QStringLiteral("reading")}));
    QLineEdit *input = view->tagTextField();
    input->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return view->autoCompletionToolbar()->isVisible(); }));
    QTest::keyClicks(input, QStringLiteral("cof"));
    EXPECT_EQ(view->autoCompletionView()->filteredItems(), QStringList{QStringLiteral("Coffee, black")});

    view->autoCompletionToolbarDidSelectItemWithObject(view->autoCompletionView(),
                                                       QStringLiteral("Coffee, black"));
    const QString sanitised = TWENMLHelper::tagNameWithString(QStringLiteral("Coffee, black"));
    EXPECT_NE(sanitised, QStringLiteral("Coffee, black"));
    EXPECT_EQ(view->tags(), QStringList{sanitised});
    EXPECT_TRUE(testsupport::waitFor([&] { return input->text().isEmpty(); }));
    // Choosing it again adds nothing.
    view->autoCompletionToolbarDidSelectItemWithObject(view->autoCompletionView(),
                                                       QStringLiteral("Coffee, black"));
    EXPECT_EQ(view->tags(), QStringList{sanitised});

    const auto size =
        view->autoCompletionToolbarCellSizeWithObject(view->autoCompletionView(), QStringLiteral("art"));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->height(), 32);
    EXPECT_GT(size->width(), 14);

    input->clearFocus();
    EXPECT_TRUE(testsupport::waitFor([&] { return view->autoCompletionToolbar()->isHidden(); }));
}

// The suggestions leave out the tags the session has, however they came: stored with the session, a
// suggestion chosen (its sanitised name), a name typed; a tag taken off is offered again.
TEST_F(PreviewHeader, SuggestionsLeaveOutTheSessionsTags)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One")});
    session->setTags({QStringLiteral("ART")});
    load(session);
    EXPECT_EQ(view->autoCompletionView()->items(),
              (QStringList{QStringLiteral("Coffee, black"), QStringLiteral("reading")}));

    view->autoCompletionToolbarDidSelectItemWithObject(view->autoCompletionView(),
                                                       QStringLiteral("Coffee, black"));
    EXPECT_EQ(view->autoCompletionView()->items(), QStringList{QStringLiteral("reading")});
    QLineEdit *input = view->tagTextField();
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("Reading"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(view->tags().size(), 3);
    EXPECT_TRUE(view->autoCompletionView()->items().isEmpty());
    EXPECT_TRUE(view->autoCompletionView()->filteredItems().isEmpty());

    QTest::keyClick(input, Qt::Key_Backspace);
    EXPECT_EQ(view->autoCompletionView()->items(), QStringList{QStringLiteral("reading")});
}

// The header lies over the page; its rows would hide the page's own scroll bar, some over it and some
// not. The banner alone is a band across the whole page.
TEST_F(PreviewHeader, TheHeadersRowsLeaveThePagesScrollBarClear)
{
    // Twelve long paragraphs make the page scroll. The scroll bar's width is innerWidth minus
    // clientWidth, which is above 0 only while the bar takes room.
    QStringList texts;
    for (int i = 0; i < 12; ++i)
        texts.append(
            QStringLiteral("A paragraph long enough to fill a few lines of the narrow page, number %1.")
                .arg(i));
    const TWClipSession::Ptr session = sessionWithTexts(texts);
    session->setErrorTitle(QStringLiteral("Cannot send"));
    session->setErrorMessage(QStringLiteral("The service did not answer."));
    load(session);
    int bar = 0;
    ASSERT_TRUE(testsupport::waitFor([&] {
        bar = runInPage(view->webView(),
                        QStringLiteral("window.innerWidth - document.documentElement.clientWidth"))
                  .toInt();
        return bar > 0;
    })) << "the page does not scroll";
    // The title, notebook and tag rows must end at or before clear, measured from the web view's
    // left edge. The banner must end exactly at the web view's right edge.
    const int clear = view->webView()->width() - bar;
    const auto rightEdge = [&](QWidget *part) {
        return part->mapTo(view.get(), QPoint(part->width(), 0)).x() - view->webView()->x();
    };
    const QList<QWidget *> rows{view->titleField(), view->notebookButton(), view->tagField()};
    for (QWidget *row : rows) {
        SCOPED_TRACE(row->metaObject()->className());
        ASSERT_TRUE(row->isVisible());
        EXPECT_LE(rightEdge(row), clear);
    }
    ASSERT_TRUE(view->messageView()->isVisible());
    EXPECT_EQ(rightEdge(view->messageView()), view->webView()->width());
    // The bar beside the rows takes the mouse too: the header spans the page only along its banner.
    const QPoint besideRows = view->webView()->mapTo(
        view.get(), QPoint(view->webView()->width() - bar / 2, view->tagField()->geometry().center().y()));
    QWidget *hit = view->childAt(besideRows);
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == view->webView() || view->webView()->isAncestorOf(hit))
        << hit->metaObject()->className();
}

// In arrange mode every native control is drawn at 0.2 opacity and disabled, so neither a tap nor
// a click reaches the delegate or the focus. Leaving arrange mode restores opacity 1.0 and input,
// and the next tap counts once.
TEST_F(PreviewHeader, ArrangeModeDimsTheHeaderAndBlocksItsInput)
{
    load(sessionWithTexts({QStringLiteral("One")}));
    view->setArrangeModeEnabled(true);
    for (QWidget *control : view->nativeControls()) {
        EXPECT_DOUBLE_EQ(PreviewView::opacityOf(control), 0.2);
        EXPECT_FALSE(control->isEnabled());
    }
    uitestTap(view->notebookButton());
    EXPECT_TRUE(taps.senders.isEmpty());
    QTest::mouseClick(view->titleField(), Qt::LeftButton);
    EXPECT_FALSE(view->titleField()->hasFocus());

    view->setArrangeModeEnabled(false);
    for (QWidget *control : view->nativeControls()) {
        EXPECT_DOUBLE_EQ(PreviewView::opacityOf(control), 1.0);
        EXPECT_TRUE(control->isEnabled());
    }
    uitestTap(view->notebookButton());
    EXPECT_EQ(taps.senders.size(), 1);
}

// Commit cleans the title as titleStringWithString does, turns the pending text in the tag field
// into a tag, and clears the field.
TEST_F(PreviewHeader, CommitCleansTheTitleAndTurnsTypedTextIntoATag)
{
    load(sessionWithTexts({QStringLiteral("One")}));
    view->setTitle(QStringLiteral("  Two \t spaced   words  "));
    view->tagTextField()->setText(QStringLiteral("pending"));
    view->commit();
    EXPECT_EQ(view->title(),
              TWENMLHelper::titleStringWithString(QStringLiteral("  Two \t spaced   words  ")));
    EXPECT_EQ(view->tags(), QStringList{QStringLiteral("pending")});
    EXPECT_TRUE(view->tagTextField()->text().isEmpty());
}

} // namespace
