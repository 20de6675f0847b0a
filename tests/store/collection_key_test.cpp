#include "VeskDatabase/Utilities/VeskCollectionKey.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

TEST(VeskCollectionKey, NilCollectionIsTheEmptyCollection)
{
    const VeskCollectionKey nil(QString(), QStringLiteral("a"));
    const VeskCollectionKey empty(QStringLiteral(""), QStringLiteral("a"));
    EXPECT_FALSE(nil.collection().isNull());
    EXPECT_EQ(nil, empty);
    EXPECT_EQ(nil.hash(), empty.hash());
    EXPECT_EQ(QSet<VeskCollectionKey>({nil, empty}).size(), 1);
}

TEST(VeskCollectionKey, NilKeyGivesNoKey)
{
    EXPECT_FALSE(VeskCollectionKey::make(QStringLiteral("c"), QString()).has_value());
    EXPECT_TRUE(VeskCollectionKey::make(QString(), QStringLiteral("")).has_value());
}

TEST(VeskCollectionKey, CollectionAndKeyAreNotInterchangeable)
{
    const VeskCollectionKey ca(QStringLiteral("c"), QStringLiteral("a"));
    const VeskCollectionKey ac(QStringLiteral("a"), QStringLiteral("c"));
    EXPECT_NE(ca, ac);
    EXPECT_NE(ca.hash(), ac.hash());
    EXPECT_TRUE(ca.description().contains(QStringLiteral("collection(c) key(a)")));
}

} // namespace
