/*
 * Checks VeskCollectionKey's equality, hashing, description and keyed-archive round trip. A null
 * collection is treated as the empty one, while make() refuses a null key. Hashes are compared
 * with the hash a brand-new thread computes for the same collection, so any value a thread
 * remembers from earlier keys must never change a result. The archived form keeps the key under
 * "key" and unarchives to an equal key with the same hash.
 */
#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "platform/KeyedArchive.h"

#include <gtest/gtest.h>

#include <QCborMap>
#include <QSet>
#include <QStringList>

#include <thread>

namespace {

TEST(VeskCollectionKey, NilCollectionIsTheEmptyCollection)
{
    const VeskCollectionKey nil(QString(), QStringLiteral("a"));
    const VeskCollectionKey empty(QStringLiteral(""), QStringLiteral("a"));
    // A key built from a null collection still reports a non-null collection, so callers never
    // need a null check.
    EXPECT_FALSE(nil.collection().isNull());
    EXPECT_EQ(nil, empty);
    EXPECT_EQ(nil.hash(), empty.hash());
    // The set keeps one entry, so hashed containers also treat the nil and the empty collection as
    // the same key.
    EXPECT_EQ(QSet<VeskCollectionKey>({nil, empty}).size(), 1);
}

TEST(VeskCollectionKey, NilKeyGivesNoKey)
{
    EXPECT_FALSE(VeskCollectionKey::make(QStringLiteral("c"), QString()).has_value());
    // Only a null key is refused: an empty key is accepted, even with a null collection.
    EXPECT_TRUE(VeskCollectionKey::make(QString(), QStringLiteral("")).has_value());
}

TEST(VeskCollectionKey, CollectionAndKeyAreNotInterchangeable)
{
    const VeskCollectionKey ca(QStringLiteral("c"), QStringLiteral("a"));
    const VeskCollectionKey ac(QStringLiteral("a"), QStringLiteral("c"));
    EXPECT_NE(ca, ac);
    EXPECT_NE(ca.hash(), ac.hash());
    // The description names both parts, collection first.
    EXPECT_TRUE(ca.description().contains(QStringLiteral("collection(c) key(a)")));
}

// Keys remember the last collection's hash per thread: whatever was made before, a key's hash must
// be the one a thread that made nothing else computes.
TEST(VeskCollectionKey, HashDoesNotDependOnKeysMadeBefore)
{
    // Two 40-character names that differ only in their last character, so a hash that looked only
    // at the length or the start would mix them up.
    const QString longName(40, QLatin1Char('n'));
    QString longOther = longName;
    longOther[39] = QLatin1Char('o');
    // "ab" comes again after other collections were hashed, so its second hash is made after a
    // different collection was last seen on this thread.
    const QStringList collections{QStringLiteral("ab"), QStringLiteral("ba"), QString(), longName, longOther,
                                  QStringLiteral("ab")};
    auto freshHash = [](const QString &collection) {
        quint32 hash = 0;
        // A new thread has made no keys, so its hash is the reference; join() finishes the write
        // to hash before it is returned.
        std::thread([&] { hash = VeskCollectionKey(collection, QStringLiteral("k")).hash(); }).join();
        return hash;
    };
    for (const QString &collection : collections)
        EXPECT_EQ(VeskCollectionKey(collection, QStringLiteral("k")).hash(), freshHash(collection))
            << collection.toStdString();
    EXPECT_NE(VeskCollectionKey(QStringLiteral("ab"), QStringLiteral("k")).hash(),
              VeskCollectionKey(QStringLiteral("ba"), QStringLiteral("k")).hash());

    // The same string buffer, changed in place after a key was made from it.
    QString reused = QStringLiteral("cd");
    // detach() gives reused a buffer of its own, so the change below edits the very buffer the
    // earlier key was made from.
    reused.detach();
    {
        const VeskCollectionKey before(reused, QStringLiteral("k"));
    }
    reused[0] = QLatin1Char('x');
    // After the in-place edit the hash must be that of "xd", not one remembered for the buffer
    // that held "cd".
    EXPECT_EQ(VeskCollectionKey(reused, QStringLiteral("k")).hash(), freshHash(QStringLiteral("xd")));
}

} // namespace

namespace {

TEST(VeskCollectionKey, SurvivesAKeyedArchive)
{
    for (const VeskCollectionKey &original :
         {VeskCollectionKey(QStringLiteral("sessions"), QStringLiteral("k1")),
          VeskCollectionKey(QString(), QStringLiteral("k2"))}) {
        // The archive is a CBOR map whose "key" field holds the key string.
        const QCborValue archived = platform::archiveValue(QVariant::fromValue(original));
        const QCborMap map = archived.toMap();
        EXPECT_EQ(map.value(QStringLiteral("key")).toString(), original.key());
        const QVariant back = platform::unarchiveValue(archived);
        ASSERT_TRUE(back.canConvert<VeskCollectionKey>());
        // Equality and hash both survive, including for the key with a null collection.
        EXPECT_EQ(back.value<VeskCollectionKey>(), original);
        EXPECT_EQ(back.value<VeskCollectionKey>().hash(), original.hash());
    }
}

} // namespace
