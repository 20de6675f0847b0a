// The session cell: its line counts and frames (pure functions of what it shows, mode and idiom),
// what a fill shows (title, text with the time prefix of today, thumbnail, badge), and the send line
// following status and the note operation's notifications for the cell's own session.
#include "AppStoreSupport.h"
#include "Helpers/TWDateHelpers.h"
#include "Models/CreateNoteOperation.h"
#include "UiTestSupport.h"
#include "Views/ClipCollectionViewHelpers.h"
#include "Views/ClipSessionViewCell.h"
#include "Views/TWAttributedLabel.h"
#include "controls/TWPlaceboActivityIndicatorView.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"

#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>

namespace {

namespace layout = ClipSessionViewCellLayout;
using Lines = layout::Lines;

TEST(SessionCellLayout, LineCountsByModeIdiomAndContent)
{
    struct Case
    {
        uint mode;
        bool pad;
        bool thumbnail;
        bool badge;
        bool title;
        Lines lines;
    };
    const Case cases[] = {
        // list: one title line; 4 text lines under a title, 5 without
        {layout::List, false, true, true, true, {1, 4}},
        {layout::List, true, false, false, false, {1, 5}},
        // tiles on a pad: 14, 7 with a thumbnail; a badge takes 2 (1 beside a thumbnail)
        {layout::Tiles, true, false, false, false, {0, 14}},
        {layout::Tiles, true, true, false, false, {0, 7}},
        {layout::Tiles, true, false, true, false, {0, 12}},
        {layout::Tiles, true, true, true, false, {0, 6}},
        // tiles on a phone: 9, 5, 7, 4
        {layout::Tiles, false, false, false, false, {0, 9}},
        {layout::Tiles, false, true, false, false, {0, 5}},
        {layout::Tiles, false, false, true, false, {0, 7}},
        {layout::Tiles, false, true, true, false, {0, 4}},
        // a title takes 2 of them
        {layout::Tiles, false, true, true, true, {2, 2}},
        {layout::Tiles, true, false, false, true, {2, 12}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " pad " << c.pad << " thumbnail "
                                          << c.thumbnail << " badge " << c.badge << " title " << c.title);
        const Lines lines = layout::numberOfLines(c.mode, c.pad, {c.thumbnail, c.badge, c.title});
        EXPECT_EQ(lines.title, c.lines.title);
        EXPECT_EQ(lines.text, c.lines.text);
    }
}

TEST(SessionCellLayout, FramesOfTheListLayout)
{
    layout::Input input;
    input.cellSize = {304, 100};
    input.thumbnailSide = 100;
    input.titleHeight = [](qreal) { return 22.0; };
    input.textHeight = [](qreal, qreal) { return 40.0; };

    // Thumbnail, badge and title: texts stop 4 points before the thumbnail, the count sits on its edge.
    input.content = {true, true, true};
    layout::Frames f = layout::frames(input);
    EXPECT_EQ(f.thumbnail, QRectF(204, 0, 100, 100));
    EXPECT_EQ(f.title, QRectF(12, 12, 188, 22));
    EXPECT_EQ(f.text, QRectF(12, 38, 188, 40));
    EXPECT_EQ(f.countLabel, QRectF(189, 35, 30, 30));
    EXPECT_EQ(f.badge.center(), f.countLabel.center());
    EXPECT_EQ(f.separator, QRectF(0, 99, 304, 1));
    EXPECT_EQ(f.textMaximumHeight, 100 - 6 - 38);

    // No thumbnail, a badge, no title: texts leave the margin and the badge's room; the text starts
    // where the title would.
    input.content = {false, true, false};
    f = layout::frames(input);
    EXPECT_EQ(f.thumbnail.width(), 0);
    EXPECT_EQ(f.title, QRectF(12, 12, 260, 0));
    EXPECT_EQ(f.text, QRectF(12, 12, 260, 40));
    EXPECT_EQ(f.countLabel.center(), QPointF(304 - 12 - 10, 50));

    // Nothing but text: it runs to the right margin.
    input.content = {false, false, false};
    EXPECT_EQ(layout::frames(input).text, QRectF(12, 12, 280, 40));
}

TEST(SessionCellLayout, FramesOfTheTileLayout)
{
    layout::Input input;
    input.mode = layout::Tiles;
    input.cellSize = {146, 146};
    input.titleHeight = [](qreal) { return 30.0; };
    input.textHeight = [](qreal width, qreal) { return width == 130 ? 50.0 : -1.0; };

    // The thumbnail fills the tile above the separator; the panel ends 8 + 14 under the text and the
    // badge straddles its edge.
    input.content = {true, true, true};
    layout::Frames f = layout::frames(input);
    EXPECT_EQ(f.thumbnail, QRectF(0, 0, 146, 145));
    EXPECT_EQ(f.title, QRectF(8, 8, 130, 30));
    EXPECT_EQ(f.text, QRectF(8, 38, 130, 50));
    EXPECT_EQ(f.panel, QRectF(0, 0, 146, 88 + 8 + 14));
    EXPECT_EQ(f.countLabel, QRectF(73 - 7, 110 - 7, 14, 14));
    EXPECT_EQ(f.badge.center(), f.countLabel.center());

    // Without a thumbnail the badge rises 4 points; without a badge the panel ends 8 under the text.
    input.content = {false, true, false};
    f = layout::frames(input);
    EXPECT_EQ(f.text, QRectF(8, 8, 130, 50));
    EXPECT_EQ(f.countLabel.center(), QPointF(73, 58 + 22 - 4));
    input.content = {false, false, false};
    EXPECT_EQ(layout::frames(input).panel.height(), 66);

    // A text taller than the tile is cut where the panel must end.
    input.textHeight = [](qreal, qreal) { return 500.0; };
    input.content = {true, true, true};
    f = layout::frames(input);
    EXPECT_EQ(f.textMaximumHeight, 146 - 1 - 8 - 14 - 38);
    EXPECT_EQ(f.text.height(), f.textMaximumHeight);
    EXPECT_EQ(f.panel.bottom(), 145);
}

TEST(SessionCellText, TimePrefixOnlyForToday)
{
    const QDateTime date(QDate(2026, 5, 11), QTime(9, 41));
    const TWAttributedText plain =
        ClipCollectionViewHelpers::attributedStringWithDate({}, QStringLiteral("hello"));
    EXPECT_EQ(plain.text, QStringLiteral("hello"));
    const TWAttributedText timed =
        ClipCollectionViewHelpers::attributedStringWithDate(date, QStringLiteral("hello"));
    const QString time = TWDateHelpers::cachedShortTimeFormatter().stringFromDate(date);
    EXPECT_EQ(timed.text, time + QStringLiteral(" hello"));
    ASSERT_EQ(timed.formats.size(), 2);
    EXPECT_EQ(timed.formats[0].format.foreground().color(), TWTheme::sharedTheme().darkColor());
    EXPECT_EQ(timed.formats[1].format.foreground().color(), TWTheme::sharedTheme().lightTextColor());
    EXPECT_EQ(ClipCollectionViewHelpers::attributedStringWithDate({}, QString()).text, QString());

    // Today is the same calendar day, not merely the same day of the month.
    const QDateTime now(QDate(2026, 6, 11), QTime(12, 0));
    EXPECT_TRUE(ClipCollectionViewHelpers::isSameDay(QDateTime(QDate(2026, 6, 11), QTime(0, 1)), now));
    EXPECT_FALSE(ClipCollectionViewHelpers::isSameDay(QDateTime(QDate(2026, 5, 11), QTime(12, 0)), now));
    EXPECT_FALSE(ClipCollectionViewHelpers::isSameDay(QDateTime(QDate(2025, 6, 11), QTime(12, 0)), now));
    EXPECT_FALSE(ClipCollectionViewHelpers::isSameDay(QDateTime(QDate(2026, 6, 10), QTime(23, 59)), now));
    EXPECT_FALSE(ClipCollectionViewHelpers::isSameDay(QDateTime(), now));
}

TEST(SessionCellText, LabelElidesItsLastLine)
{
    TWAttributedLabel label;
    label.setFont(TWTheme::sharedTheme().mainScreenTableCellFont());
    label.resize(120, 200);
    label.setText(QStringLiteral("one two three four five six seven eight nine ten eleven twelve thirteen"));
    label.setNumberOfLines(2);
    const QStringList lines = label.visibleLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    const qreal two = label.heightForWidthF(120);
    label.setNumberOfLines(0);
    EXPECT_GT(label.visibleLines().size(), 2);
    EXPECT_GT(label.heightForWidthF(120), two);
    label.setText(QStringLiteral("short"));
    EXPECT_EQ(label.visibleLines(), QStringList{QStringLiteral("short")});
}

QImage picture(QColor color)
{
    QImage image(200, 160, QImage::Format_RGB32);
    image.fill(color);
    QPainter painter(&image);
    painter.fillRect(20, 20, 80, 60, Qt::white);
    return image;
}

class SessionCellTest : public uitest::UiTest
{
protected:
    void TearDown() override
    {
        ClipSessionViewCell::setNowForTesting({});
        UiTest::TearDown();
    }

    static std::unique_ptr<ClipSessionViewCell> cell(QSize size = {304, 100})
    {
        auto made = std::make_unique<ClipSessionViewCell>(QRect(QPoint(), size));
        made->show();
        return made;
    }

    // Holds the line's growth at `ms`; a cell without a growing line fails the test.
    static void moveGrowthTo(TWPlaceboActivityIndicatorView *line, int ms)
    {
        ASSERT_NE(line, nullptr) << "the cell has no line";
        auto *animation = line->findChild<QPropertyAnimation *>(TWPlaceboProgressViewStrokeEndAnimation);
        ASSERT_NE(animation, nullptr) << "the line is not growing";
        animation->pause();
        animation->setCurrentTime(ms);
    }

    static void drainMainQueue() { uitest::drainMainQueue(); }
};

TEST_F(SessionCellTest, FillShowsTitleTextThumbnailAndBadgeWithTheLineCountsOfItsMode)
{
    const QDateTime now(QDate(2026, 6, 11), QTime(15, 0));
    ClipSessionViewCell::setNowForTesting([now] { return now; });
    auto shown = cell();
    const QString text = QStringLiteral("The first clip's text");

    // One clip, no thumbnail, no title, made today: no badge, the time before the text, 5 lines.
    shown->configureWithTitle(QString(), text, now.addSecs(-3600), {}, 1, layout::List, QStringLiteral("k1"),
                              0);
    EXPECT_TRUE(shown->countLabel()->isHidden());
    EXPECT_TRUE(shown->countBackground()->isHidden());
    EXPECT_TRUE(shown->thumbnailView()->isHidden());
    EXPECT_TRUE(shown->textView()->text().endsWith(QStringLiteral(" ") + text));
    EXPECT_NE(shown->textView()->text(), text);
    EXPECT_EQ(shown->textView()->numberOfLines(), 5);
    EXPECT_EQ(shown->sessionKey(), QStringLiteral("k1"));

    // Two clips, a thumbnail and a title, made on the same day of last month: the badge shows 2, no
    // time prefix, the title takes a line.
    shown->configureWithTitle(QStringLiteral("Reading list"), text, now.addMonths(-1), picture(Qt::darkCyan),
                              2, layout::List, QStringLiteral("k2"), 0);
    EXPECT_FALSE(shown->countLabel()->isHidden());
    EXPECT_EQ(shown->countLabel()->text(), QStringLiteral("2"));
    EXPECT_FALSE(shown->thumbnailView()->isHidden());
    EXPECT_EQ(shown->thumbnailView()->geometry(), QRect(204, 0, 100, 100));
    EXPECT_EQ(shown->textView()->text(), text);
    EXPECT_EQ(shown->titleView()->text(), QStringLiteral("Reading list"));
    EXPECT_EQ(shown->titleView()->numberOfLines(), 1);
    EXPECT_EQ(shown->textView()->numberOfLines(), 4);
    EXPECT_EQ(shown->textView()->geometry().right(), 204 - 4 - 1);

    // The same in tiles on a phone: title 2 lines, text 2.
    shown->resize(146, 146);
    shown->configureWithTitle(QStringLiteral("Reading list"), text, now.addDays(-1), picture(Qt::darkCyan), 2,
                              layout::Tiles, QStringLiteral("k2"), 0);
    EXPECT_EQ(shown->mode(), uint(layout::Tiles));
    EXPECT_EQ(shown->titleView()->numberOfLines(), 2);
    EXPECT_EQ(shown->textView()->numberOfLines(), 2);
    EXPECT_EQ(shown->thumbnailView()->geometry(), QRect(0, 0, 146, 145));
    EXPECT_FALSE(shown->textView()->autoFillBackground());

    // Reuse forgets what the cell showed but keeps its mode.
    shown->prepareForReuse();
    EXPECT_TRUE(shown->titleView()->text().isEmpty());
    EXPECT_TRUE(shown->textView()->text().isEmpty());
    EXPECT_TRUE(shown->thumbnailView()->isHidden());
    EXPECT_TRUE(shown->countLabel()->isHidden());
    EXPECT_TRUE(shown->sessionKey().isEmpty());
    EXPECT_EQ(shown->mode(), uint(layout::Tiles));
}

// A copied book: the cell lays out only a prefix of it (laying out all of it froze the window for
// as long as the text was large), and what it shows still starts the text and ends in an ellipsis.
TEST_F(SessionCellTest, HugeTextIsCutToAPrefixThatStillEndsInAnEllipsis)
{
    auto shown = cell();
    QString huge;
    while (huge.size() < 5 * 1024 * 1024)
        huge += QStringLiteral("copied words of a very long text ");
    // A surrogate pair across the cut is not split.
    const qsizetype cut = ClipCollectionViewHelpers::kMaximumShownLength;
    huge.replace(cut - 1, 2, QString::fromUcs4(U"\U0001F600", 1));
    // Blanks hang at the end of a line: all that is kept of this one fits the first line.
    const QString blanks = QStringLiteral("a few words") + QString(cut, QLatin1Char(' ')) + QStringLiteral("more");
    for (const QString &text : {huge, blanks}) {
        for (const layout::Mode mode : {layout::List, layout::Tiles}) {
            SCOPED_TRACE(::testing::Message() << text.left(11).toStdString() << ", mode " << mode);
            shown->configureWithTitle(text, text, {}, {}, 1, mode, QStringLiteral("k"), 0);
            for (const TWAttributedLabel *label : {shown->textView(), shown->titleView()}) {
                const QString kept = label->text().chopped(1);
                EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
                EXPECT_LE(kept.size(), cut);
                EXPECT_TRUE(text.startsWith(kept));
                EXPECT_FALSE(kept.back().isHighSurrogate());
            }
            const QStringList lines = shown->textView()->visibleLines();
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
        }
    }
}

TEST_F(SessionCellTest, BothModesAsTheUserSeesThem)
{
    const QDateTime now = QDateTime::currentDateTime();
    ClipSessionViewCell::setNowForTesting([now] { return now; });
    const QString longText =
        QStringLiteral("Copied from a long article about tidal energy: the turbines sit on the "
                       "sea floor and turn with the tide, twice a day in each direction, "
                       "which makes their output easy to predict years ahead.");
    struct Shown
    {
        QString title;
        QString text;
        QDateTime date;
        QImage thumbnail;
        uint clips;
    };
    const Shown sessions[] = {
        {QStringLiteral("Tidal energy"), longText, now.addSecs(-60), picture(QColor(0x3a, 0x7c, 0xa5)), 3},
        {QString(), longText, now.addDays(-3), {}, 1},
        {QStringLiteral("Shopping"), QStringLiteral("Milk, eggs, flour"), now.addSecs(-3600), {}, 2},
        {QString(), QStringLiteral("A picture"), now.addDays(-1), picture(QColor(0xb5, 0x5a, 0x30)), 1},
    };
    for (const uint mode : {uint(layout::List), uint(layout::Tiles)}) {
        QWidget board;
        QPalette palette = board.palette();
        palette.setColor(QPalette::Window, TWTheme::sharedTheme().backgroundColor());
        board.setPalette(palette);
        board.setAutoFillBackground(true);
        const QSize size = mode == layout::List ? QSize(304, 100) : QSize(146, 146);
        board.resize(mode == layout::List ? 320 : 320, mode == layout::List ? 4 * 110 + 10 : 2 * 156 + 10);
        std::vector<ClipSessionViewCell *> cells;
        for (int i = 0; i < 4; ++i) {
            const QPoint at = mode == layout::List ? QPoint(8, 10 + i * 110)
                                                   : QPoint(10 + (i % 2) * 154, 10 + (i / 2) * 156);
            auto *made = new ClipSessionViewCell(QRect(at, size), &board);
            made->setGeometry(QRect(at, size));
            made->configureWithTitle(sessions[i].title, sessions[i].text, sessions[i].date,
                                     sessions[i].thumbnail, sessions[i].clips, mode,
                                     QStringLiteral("s%1").arg(i), i == 2 ? 2 : 0);
            cells.push_back(made);
        }
        board.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&board));
        uitest::saveScreenshot(&board, mode == layout::List ? QStringLiteral("session_cells_list")
                                                            : QStringLiteral("session_cells_tiles"));
        // Every text stays inside its cell.
        for (ClipSessionViewCell *made : cells) {
            EXPECT_LE(made->textView()->geometry().bottom(), made->height());
            EXPECT_LE(made->textView()->heightForWidth(made->textView()->width()),
                      made->textView()->height());
        }
    }
}

TEST_F(SessionCellTest, SendLineFollowsStatus)
{
    TWAnimation::setEnabled(true);
    auto shown = cell();

    // A failed send: a full red line at once.
    shown->setStatus(ClipSessionViewCell::StatusFailed);
    ASSERT_TRUE(shown->activityView());
    EXPECT_EQ(shown->activityView()->color(), TWTheme::sharedTheme().errorColor());
    EXPECT_DOUBLE_EQ(shown->activityView()->strokeEnd(), 1.0);
    EXPECT_EQ(shown->activityView()->geometry(), QRect(0, 99, 304, 1));

    // Sending: the line starts from 0; a second "sending" continues where it stands.
    shown->setStatus(ClipSessionViewCell::StatusSending);
    TWPlaceboActivityIndicatorView *first = shown->activityView();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->color(), TWTheme::sharedTheme().mainColor());
    ASSERT_NO_FATAL_FAILURE(moveGrowthTo(first, 0));
    EXPECT_NEAR(first->progress(), 0.0, 1e-9);
    ASSERT_NO_FATAL_FAILURE(moveGrowthTo(first, 1000));
    const double reached = first->progress();
    ASSERT_GT(reached, 0.1);
    shown->setStatus(ClipSessionViewCell::StatusSending);
    TWPlaceboActivityIndicatorView *second = shown->activityView();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    ASSERT_NO_FATAL_FAILURE(moveGrowthTo(second, 0));
    EXPECT_NEAR(second->progress(), reached, 1e-6);

    // A rotation keeps the position and stretches the line to the new width.
    shown->resize(568, 100);
    platform::NotificationCenter::defaultCenter().post(ClipCollectionViewControllerDidRotateNotification);
    ASSERT_NO_FATAL_FAILURE(moveGrowthTo(shown->activityView(), 0));
    EXPECT_NEAR(shown->activityView()->progress(), reached, 1e-6);
    EXPECT_EQ(shown->activityView()->width(), 568);

    // Done: the line runs out and fades.
    shown->setStatus(ClipSessionViewCell::StatusNone);
    EXPECT_TRUE(shown->activityView()->findChild<QAbstractAnimation *>(TWPlaceboProgressViewFadeAnimation));

    // A reused cell has no line; sending starts one from 0.
    shown->prepareForReuse();
    EXPECT_FALSE(shown->activityView());
    shown->setStatus(ClipSessionViewCell::StatusSending);
    ASSERT_NO_FATAL_FAILURE(moveGrowthTo(shown->activityView(), 0));
    EXPECT_NEAR(shown->activityView()->progress(), 0.0, 1e-9);
}

TEST_F(SessionCellTest, NoteOperationNotificationsReachOnlyTheCellOfTheirSession)
{
    uitest::AppStore store;
    const TWClipSession::Ptr mine =
        store.storeSession(QStringLiteral("mine"), QDateTime::currentDateTime(), {{QStringLiteral("a")}});
    const TWClipSession::Ptr other =
        store.storeSession(QStringLiteral("other"), QDateTime::currentDateTime(), {{QStringLiteral("b")}});
    auto operationFor = [&](const TWClipSession::Ptr &session) {
        return std::make_shared<CreateNoteOperation>(nullptr, store.layer, std::weak_ptr<TWEvernoteManager>(),
                                                     session, QString(), store.settings);
    };
    auto shown = cell();
    shown->configureWithTitle(QStringLiteral("mine"), QStringLiteral("a"), {}, {}, 1, layout::List,
                              mine->key(), 0);

    struct Step
    {
        QString name;
        TWClipSession::Ptr session;
        uint status;
    };
    const Step steps[] = {
        {CreateNoteOperationWillBeginNotification, other, 0},
        {CreateNoteOperationWillBeginNotification, mine, 1},
        {CreateNoteOperationDidFailedNotification, other, 1},
        {CreateNoteOperationDidFailedNotification, mine, 2},
        {CreateNoteOperationDidCompletedNotification, mine, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name.toStdString() + " " + step.session->title().toStdString());
        // From the send queue's thread, as the operation posts them.
        const auto operation = operationFor(step.session);
        std::thread poster([&] { platform::NotificationCenter::defaultCenter().post(step.name, operation); });
        poster.join();
        drainMainQueue();
        EXPECT_EQ(shown->status(), step.status);
    }

    // After reuse the cell belongs to no session.
    shown->prepareForReuse();
    platform::NotificationCenter::defaultCenter().post(CreateNoteOperationWillBeginNotification,
                                                       operationFor(mine));
    drainMainQueue();
    EXPECT_EQ(shown->status(), 0u);
    EXPECT_FALSE(shown->activityView());
}

TEST_F(SessionCellTest, DeleteButtonPostsTheCellAndModeNotificationRelaysIt)
{
    auto shown = cell();
    std::vector<const void *> deleted;
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        ClipSessionViewCellDeletedNotification, nullptr,
        [&](const platform::Notification &note) { deleted.push_back(note.object().identity().address()); });
    EXPECT_EQ(shown->deleteButton()->geometry(), QRect(304 - 75, 0, 75, 100));
    shown->deleteButton()->click();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(deleted, std::vector<const void *>{platform::ObjectIdentity(shown.get()).address()});

    shown->configureWithTitle(QString(), QStringLiteral("x"), {}, {}, 1, layout::List, QStringLiteral("k"),
                              0);
    platform::NotificationCenter::defaultCenter().post(ClipCollectionViewControllerDidChangeModeNotification,
                                                       nullptr,
                                                       {{ClipCollectionViewControllerDidChangeModeKey, 1u}});
    EXPECT_EQ(shown->mode(), uint(layout::Tiles));
    EXPECT_EQ(shown->textView()->numberOfLines(), 9);
}

} // namespace
