/*
 * Tests a two-line progress view: a bold message above a gray detail. Each line collapses to zero
 * height when its text is empty, and the detail moves up. The first test reuses one shown view
 * across cases, resizing it to its size hint after each text change before it checks heights,
 * positions, widths and emptiness. The second puts the view in a QToolBar and checks that the
 * fonts and colours survive, and that the container view is unset until it is given.
 */
#include "UiTestSupport.h"
#include "controls/TWProgressToolbarView.h"

#include <QToolBar>

namespace {

TEST(ProgressToolbarTest, EachLineCollapsesWithoutTextAndTheRestMovesUp)
{
    const struct
    {
        QString message;
        QString detail;
        int messageHeight;
        int detailHeight;
        // A null QString and an empty literal both count as no text.
        bool empty;
    } cases[] = {
        {QStringLiteral("Sending 2 notes"), QString(), 16, 0, false},
        {QStringLiteral(""), QStringLiteral(""), 0, 0, true},
        {QString(), QStringLiteral("Waiting for the network"), 0, 14, false},
        {QStringLiteral("Sending"), QStringLiteral("1 of 3"), 16, 14, false},
    };
    TWProgressToolbarView view(QRect(0, 0, 200, 30));
    view.show();
    for (const auto &c : cases) {
        view.setProgressMessage(c.message, c.detail);
        // The heights checked follow the size hint, so the view is resized to it before the labels
        // are read.
        view.resize(view.width(), view.sizeHint().height());
        EXPECT_EQ(view.messageLabel()->height(), c.messageHeight) << c.message.toStdString();
        EXPECT_EQ(view.detailLabel()->height(), c.detailHeight) << c.detail.toStdString();
        // The detail follows the message: at the top when there is no message.
        EXPECT_EQ(view.detailLabel()->y(), c.messageHeight);
        // With both lines set, the hint is 16 + 14 = 30.
        EXPECT_EQ(view.sizeHint().height(), c.messageHeight + c.detailHeight);
        EXPECT_EQ(view.isEmpty(), c.empty);
        EXPECT_EQ(view.messageLabel()->width(), 200);
        EXPECT_EQ(view.detailLabel()->width(), 200);
    }
}

TEST(ProgressToolbarTest, InAToolbarTheLinesKeepTheirStyle)
{
    QToolBar toolbar;
    // addWidget reparents the view into the toolbar, which then owns it.
    auto *view = new TWProgressToolbarView(QRect(0, 0, 220, 30));
    toolbar.addWidget(view);
    toolbar.resize(240, 44);
    view->setProgressMessage(QStringLiteral("Sending a very long session title that will not fit"),
                             QStringLiteral("Uploading 3 images"));
    toolbar.show();
    EXPECT_TRUE(view->messageLabel()->font().bold());
    EXPECT_EQ(view->messageLabel()->font().pixelSize(), 14);
    EXPECT_EQ(view->detailLabel()->font().pixelSize(), 13);
    EXPECT_EQ(view->detailLabel()->palette().color(QPalette::WindowText), QColor(Qt::gray));
    // The view keeps the 30 pixels of its constructor rect inside the 44-pixel toolbar.
    EXPECT_EQ(view->height(), 30);
    EXPECT_EQ(view->containerView(), nullptr);
    view->setContainerView(&toolbar);
    EXPECT_EQ(view->containerView(), &toolbar);
    uitest::saveScreenshot(&toolbar, QStringLiteral("progress_toolbar"));
}

} // namespace
