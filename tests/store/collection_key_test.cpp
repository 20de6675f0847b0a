#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "platform/KeyedArchive.h"

#include <gtest/gtest.h>

#include <QCborMap>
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

namespace {

TEST(VeskCollectionKey, SurvivesAKeyedArchive)
{
    for (const VeskCollectionKey &original :
         {VeskCollectionKey(QStringLiteral("sessions"), QStringLiteral("k1")),
          VeskCollectionKey(QString(), QStringLiteral("k2"))}) {
        const QCborValue archived = platform::archiveValue(QVariant::fromValue(original));
        const QCborMap map = archived.toMap();
        EXPECT_EQ(map.value(QStringLiteral("key")).toString(), original.key());
        const QVariant back = platform::unarchiveValue(archived);
        ASSERT_TRUE(back.canConvert<VeskCollectionKey>());
        EXPECT_EQ(back.value<VeskCollectionKey>(), original);
        EXPECT_EQ(back.value<VeskCollectionKey>().hash(), original.hash());
    }
}

} // namespace
