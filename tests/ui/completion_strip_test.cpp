// The suggestion strip: matching the typed text, the delegate's own match, the single-row layout and
// a tap on a suggestion.
#include "UiTestSupport.h"
#include "controls/TWAutoCompletionToolbar.h"

#include <QLineEdit>

namespace {

// Test delegate driven by its public fields: while decides is false it gives no match verdict, it
// sizes only the items listed in widths, and it records every tap.
class SizingStripDelegate : public TWAutoCompletionToolbarDelegate
{
public:
    std::optional<bool> autoCompletionToolbarShouldAcceptObject(TWAutoCompletionToolbar *,
                                                                const QString &item,
                                                                const QString &filter) override
    {
        if (!decides)
            return std::nullopt;
        // With filter "ne", "news" passes, "renewal" fails because the match is not at the start,
        // and "Nevada" fails on case.
        return item.startsWith(filter); // case-sensitive, from the start only
    }
    std::optional<QSizeF> autoCompletionToolbarCellSizeWithObject(TWAutoCompletionToolbar *,
                                                                  const QString &item) override
    {
        // Items missing from widths get no size. Listed items are 32 high, which is the height the
        // frame checks below expect.
        return widths.contains(item) ? std::optional<QSizeF>(QSizeF(widths.value(item), 32)) : std::nullopt;
    }
    void autoCompletionToolbarDidSelectItemWithObject(TWAutoCompletionToolbar *, const QString &item) override
    {
        selected.append(item);
    }

    bool decides = false;
    QHash<QString, qreal> widths;
    QStringList selected;
};

const QStringList kStripItems{QStringLiteral("news"), QStringLiteral("work"), QStringLiteral("renewal"),
                              QStringLiteral("Nevada")};

TEST(CompletionStripTest, KeepsMatchesInTheGivenOrder)
{
    EXPECT_EQ(TWAutoCompletionToolbar::filteredItems(kStripItems, QString()), kStripItems);
    // Without a delegate the match ignores case and may fall anywhere in the item. "NEW" finds
    // "news" and "renewal" but not "Nevada" or "work", and keeps the list's order.
    EXPECT_EQ(TWAutoCompletionToolbar::filteredItems(kStripItems, QStringLiteral("NEW")),
              (QStringList{QStringLiteral("news"), QStringLiteral("renewal")}));
    EXPECT_TRUE(TWAutoCompletionToolbar::filteredItems(kStripItems, QStringLiteral("zz")).isEmpty());

    SizingStripDelegate delegate;
    delegate.decides = true; // the delegate alone decides: no case-insensitive match on top
    EXPECT_EQ(TWAutoCompletionToolbar::filteredItems(kStripItems, QStringLiteral("ne"), nullptr, &delegate),
              QStringList{QStringLiteral("news")});
}

TEST(CompletionStripTest, PlacesItemsInOneRowWithMarginsAndGaps)
{
    const TWAutoCompletionToolbarLayout layout;
    // Worked numbers for a 44-high strip: y is (44 - 32) / 2 = 6. x starts at a margin of 10, then
    // 10 + 40 + 6 = 56 and 56 + 50 + 6 = 112. The width is 112 + 60 + 10 = 182.
    const TWAutoCompletionToolbarLayout::Result result = layout.layout({40, 50, 60}, 44);
    EXPECT_EQ(result.frames,
              (QList<QRectF>{QRectF(10, 6, 40, 32), QRectF(56, 6, 50, 32), QRectF(112, 6, 60, 32)}));
    EXPECT_EQ(result.contentSize, QSizeF(182, 32));
    // With no items the content width is 14, not two margins of 10.
    EXPECT_EQ(layout.layout({}, 44).contentSize.width(), 14);
}

TEST(CompletionStripTest, ShowsTheFilteredItemsAndReportsATap)
{
    TWAnimation::setEnabled(false);
    SizingStripDelegate delegate;
    delegate.widths = {
        {QStringLiteral("news"), 40}, {QStringLiteral("renewal"), 50}, {QStringLiteral("Nevada"), 60}};
    TWAutoCompletionToolbar strip;
    strip.resize(320, 44);
    strip.setToolbarDelegate(&delegate);
    strip.setItems(kStripItems);
    QLineEdit source;
    strip.setTextField(&source);
    strip.show();

    // Typing "e" into the bound field refilters the strip. Every item but "work" contains "e", so
    // there are three cells sized 40, 50 and 60 by the delegate, and their frames equal the pure
    // layout's above.
    source.setText(QStringLiteral("e"));
    ASSERT_EQ(strip.cells().size(), 3);
    EXPECT_EQ(strip.cells()[0]->geometry(), QRect(10, 6, 40, 32));
    EXPECT_EQ(strip.cells()[1]->geometry(), QRect(56, 6, 50, 32));
    EXPECT_EQ(strip.cells()[2]->geometry(), QRect(112, 6, 60, 32));

    EXPECT_EQ(strip.contentSize(), QSizeF(182, 32));

    // The second cell is "renewal", so one click reports that item once.
    QTest::mouseClick(strip.cells()[1], Qt::LeftButton);
    EXPECT_EQ(delegate.selected, QStringList{QStringLiteral("renewal")});
    TWAnimation::setEnabled(true);
}

} // namespace
