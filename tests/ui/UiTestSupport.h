// Shared pieces of the screen tests: a recording alert presenter that lets a test answer for the
// user, a fixture that turns animations off, screenshots, and a small collection screen (a cell with
// a title and a delete action under it, over an in-memory list) for the collection view's tests.
#pragma once

#include "Controllers/TWSectionedListModel.h"
#include "ListTestSupport.h"
#include "Views/ClipCollectionViewLayoutDelegate.h"
#include "Views/ClipSessionHeaderView.h"
#include "Views/TWAlertPresenter.h"
#include "Views/TWAnimation.h"
#include "Views/TWCollectionView.h"
#include "Views/TWTheme.h"
#include "common/Screenshots.h"
#include "common/TestSupport.h"
#include "platform/DispatchQueue.h"
#include "controls/TWSwipeRevealCollectionViewCell.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace uitest {

// Runs what the commits made so far queued for the main thread, also their notifications'
// observers: a commit queues the post, and the post queues each observer that named the main queue
// behind whatever was queued meanwhile. Two passes in order reach both.
inline void drainMainQueue()
{
    for (int pass = 0; pass < 2; ++pass) {
        auto drained = std::make_shared<bool>(false);
        platform::DispatchQueue::main()->async([drained] { *drained = true; });
        EXPECT_TRUE(testsupport::waitFor([&] { return *drained; }));
    }
}

// Alerts as a screen presented them; answer() plays the user's choice.
class RecordingAlertPresenter : public TWAlertPresenter
{
public:
    struct Presented
    {
        QWidget *parent;
        TWAlert alert;
        Answer answer;
    };

    void presentAlert(QWidget *parent, const TWAlert &alert, Answer answer) override
    {
        presented.push_back({parent, alert, std::move(answer)});
    }

    // Presses button `index` of the alert presented last and forgets it.
    void answer(int index)
    {
        ASSERT_FALSE(presented.empty());
        Presented last = std::move(presented.back());
        presented.pop_back();
        if (last.answer)
            last.answer(index);
    }

    std::vector<Presented> presented;
};

// Screen tests run with animations off: every change lands at once.
class UiTest : public ::testing::Test
{
protected:
    void SetUp() override { TWAnimation::setEnabled(false); }
    void TearDown() override { TWAnimation::setEnabled(true); }
};

using testsupport::saveScreenshot;

// Real pointer input through the window system, as the platform delivers it: a press, `steps` moves
// to `to`, a release. Points are in `widget`'s coordinates.
inline void drag(QWidget *widget, QPoint from, QPoint to, int steps = 8)
{
    QWindow *window = widget->window()->windowHandle();
    const auto at = [widget](QPoint point) { return widget->mapTo(widget->window(), point); };
    QTest::mousePress(window, Qt::LeftButton, {}, at(from));
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(window, at(from + (to - from) * i / steps));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(to));
}

inline void tap(QWidget *widget, QPoint point)
{
    // A lookup that found nothing fails the test here, not as a crash that takes the later tests along.
    ASSERT_NE(widget, nullptr) << "nothing to tap";
    QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(widget->window(), point));
}

inline const QString kTestCellID = QStringLiteral("TestCellID");

// A swipe-reveal cell with a title and a red delete button under its content, shaped like the
// session cell (opens at -75, threshold 30).
class TestCell : public TWSwipeRevealCollectionViewCell
{
public:
    explicit TestCell(const QRect &frame) : TWSwipeRevealCollectionViewCell(frame)
    {
        setEndPosition(-75);
        setThreshold(30);
        QPalette palette = contentView()->palette();
        palette.setColor(QPalette::Window, Qt::white);
        contentView()->setPalette(palette);
        title = new QLabel(contentView());
        title->setTextFormat(Qt::PlainText);
        auto *layout = new QVBoxLayout(contentView());
        layout->setContentsMargins(12, 12, 12, 12);
        layout->addWidget(title, 0, Qt::AlignTop | Qt::AlignLeft);
        deleteButton = new QPushButton(QStringLiteral("Delete"), revealView());
        deleteButton->setFlat(true);
        deleteButton->setAutoFillBackground(true);
        QPalette red = deleteButton->palette();
        red.setColor(QPalette::Button, QColor(0xee, 0x44, 0x44));
        red.setColor(QPalette::ButtonText, Qt::white);
        deleteButton->setPalette(red);
        revealView()->setGeometry(contentView()->geometry());
        deleteButton->setGeometry(revealView()->width() - 75, 0, 75, revealView()->height());
    }

    void prepareForReuse() override
    {
        TWSwipeRevealCollectionViewCell::prepareForReuse();
        title->clear();
        ++reuses;
    }

    QLabel *title;
    QPushButton *deleteButton;
    int reuses = 0;
};

// A collection screen in miniature: the clip layout over an in-memory list of sessions, cells that
// show each item's id, and day headers. It records selections.
class TestCollection : public TWCollectionViewDataSource, public ClipCollectionViewLayoutDelegate
{
public:
    TestCollection(const listtest::SectionedList &list, QSize size, bool pad = false)
        : ClipCollectionViewLayoutDelegate(pad)
    {
        source.list = list;
        model = std::make_unique<TWSectionedListModel>(&source);
        view = std::make_unique<TWCollectionView>();
        view->registerCellClass<TestCell>(kTestCellID);
        view->registerSectionHeaderClass<ClipSessionHeaderView>(ClipSessionHeaderViewID);
        view->setDataSource(this);
        view->setDelegate(this);
        view->setModel(model.get());
        QPalette palette = view->viewport()->palette();
        palette.setColor(QPalette::Base, TWTheme::sharedTheme().backgroundColor());
        view->viewport()->setPalette(palette);
        view->resize(size);
        view->show();
        view->layoutIfNeeded();
    }

    TWCollectionViewCell *cellForItemAtIndexPath(TWCollectionView &collectionView,
                                                 const platform::IndexPath &indexPath) override
    {
        auto *cell = static_cast<TestCell *>(collectionView.dequeueReusableCell(kTestCellID, indexPath));
        cell->setCollectionViewGestureRecognizer(collectionView.panGestureRecognizer());
        cell->title->setText(QStringLiteral("Session %1")
                                 .arg(model->data(model->indexForItem(indexPath), Qt::DisplayRole).toInt()));
        ++cellRequests;
        return cell;
    }

    TWCollectionReusableView *viewForSectionHeaderAtIndexPath(TWCollectionView &collectionView,
                                                              const platform::IndexPath &indexPath) override
    {
        auto *header = static_cast<ClipSessionHeaderView *>(
            collectionView.dequeueReusableSectionHeader(ClipSessionHeaderViewID, indexPath));
        header->setLabel(QStringLiteral("Day %1").arg(indexPath.section + 1));
        return header;
    }

    void didSelectItemAtIndexPath(TWCollectionView &, const platform::IndexPath &indexPath) override
    {
        selected.push_back(indexPath);
    }

    TestCell *cellAt(platform::IndexPath path) const
    {
        return static_cast<TestCell *>(view->cellForItemAtIndexPath(path));
    }

    listtest::ListSource source;
    std::unique_ptr<TWSectionedListModel> model;
    std::unique_ptr<TWCollectionView> view;
    std::vector<platform::IndexPath> selected;
    int cellRequests = 0;
};

} // namespace uitest
