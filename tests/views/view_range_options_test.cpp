// Range options: creation, the bounds that keep min ≤ max, grow options and reversing.
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewRangeOptions.h"

#include <gtest/gtest.h>

// A length of zero gives no options, fixed or flexible, whatever the pin.
TEST(ViewRangeOptions, CreationAndCopies)
{
    EXPECT_FALSE(VeskDatabaseViewRangeOptions::fixedRange(0, 3, ViewRangePin::Beginning));
    EXPECT_FALSE(VeskDatabaseViewRangeOptions::flexibleRange(0, 0, ViewRangePin::End));

    // For a fixed range, `maxLength` equals the length, `minLength` starts at 0 and the growth
    // defaults to `GrowAtPin`.
    const auto fixed = VeskDatabaseViewRangeOptions::fixedRange(20, 3, 7);
    ASSERT_TRUE(fixed);
    EXPECT_TRUE(fixed->isFixedRange());
    EXPECT_EQ(fixed->pin(), ViewRangePin::End); // any pin but 0 and 1 is the end
    EXPECT_EQ(fixed->length(), 20u);
    EXPECT_EQ(fixed->offset(), 3u);
    EXPECT_EQ(fixed->maxLength(), 20u);
    EXPECT_EQ(fixed->minLength(), 0u);
    EXPECT_EQ(fixed->growOptions(), ViewRangeGrowth::GrowAtPin);

    const auto flexible = VeskDatabaseViewRangeOptions::flexibleRange(5, 0, 0);
    ASSERT_TRUE(flexible);
    EXPECT_TRUE(flexible->isFlexibleRange());
    EXPECT_EQ(flexible->pin(), ViewRangePin::Beginning);
    // A flexible range starts with the largest `quint32` value as its `maxLength`.
    EXPECT_EQ(flexible->maxLength(), 4294967295u);

    // The two-argument copy sets both length and offset and carries the other fields over, so
    // `maxLength` stays the same.
    const auto moved = flexible->copyWithNewLength(8, 2);
    EXPECT_EQ(moved.length(), 8u);
    EXPECT_EQ(moved.offset(), 2u);
    EXPECT_EQ(moved.maxLength(), flexible->maxLength());
    EXPECT_EQ(flexible->copyWithNewLength(9).length(), 9u);
    EXPECT_EQ(flexible->copyWithNewOffset(4).offset(), 4u);
    EXPECT_EQ(flexible->length(), 5u); // copies leave the original alone
}

TEST(ViewRangeOptions, BoundsGrowthAndReverse)
{
    // A fixed range's minimum is held at its length: asking for 30 on a length of 20 gives 20.
    auto fixed = *VeskDatabaseViewRangeOptions::fixedRange(20, 0, ViewRangePin::Beginning);
    fixed.setMinLength(30);
    EXPECT_EQ(fixed.minLength(), 20u);

    auto flexible = *VeskDatabaseViewRangeOptions::flexibleRange(10, 0, ViewRangePin::Beginning);
    // Setting the maximum below the minimum raises it to the minimum, so min 10 and max 5 ends as
    // max 10.
    flexible.setMinLength(10);
    flexible.setMaxLength(5);
    EXPECT_EQ(flexible.maxLength(), 10u);

    // 9 is none of the named growth values, and after setting it the options still read
    // `GrowAtPin`.
    flexible.setGrowOptions(9);
    EXPECT_EQ(flexible.growOptions(), ViewRangeGrowth::GrowAtPin);
    flexible.setGrowOptions(ViewRangeGrowth::GrowNone);
    EXPECT_EQ(flexible.growOptions(), ViewRangeGrowth::GrowNone);
    flexible.setGrowOptions(ViewRangeGrowth::GrowBothSides);
    EXPECT_EQ(flexible.growOptions(), ViewRangeGrowth::GrowBothSides);

    // Reversing flips the pin from End to Beginning, and reversing twice gives options equal to
    // the original.
    const auto end = *VeskDatabaseViewRangeOptions::fixedRange(3, 2, ViewRangePin::End);
    EXPECT_EQ(end.copyAndReverse().pin(), ViewRangePin::Beginning);
    EXPECT_EQ(end.copyAndReverse().copyAndReverse(), end);
}
