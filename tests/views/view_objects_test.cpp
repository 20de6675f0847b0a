// Objects at a group's index, enumerations with values, and rows, keys and objects at the
// sections and rows of mappings.
#include "ViewTestSupport.h"

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewMappings.h"
#include "platform/Value.h"

using namespace viewtest;

namespace {

// Fixture on the row view: each test starts with five rows in group g, keys k0 to k4 in
// kCollection with sort values 0 to 4 and metadata m0 to m4, plus h0 as the only row of group h,
// stored with no metadata.
class ViewObjectsTest : public ViewTest
{
protected:
    std::shared_ptr<VeskDatabaseView> makeView() override { return rowView(); }

    void SetUp() override
    {
        ViewTest::SetUp();
        write(m_a, [](ViewTransaction &, Write &transaction) {
            for (int i = 0; i < 5; ++i) {
                // The loop counter is both the sort value and the key's digit, so in group g index
                // i always holds key ki.
                transaction.setObject(row(QStringLiteral("g"), i), QStringLiteral("k%1").arg(i), kCollection,
                                      platform::Value::make(QStringLiteral("m%1").arg(i)));
            }
            transaction.setObject(row(QStringLiteral("h"), 0), QStringLiteral("h0"), kCollection);
        });
    }
};

// Gives the text of a platform::Value and "(null)" for anything else, so a row's metadata shows in
// the expected strings as text.
QString metadataText(const platform::ObjectPtr &value)
{
    const auto boxed = std::dynamic_pointer_cast<platform::Value>(value);
    return boxed ? boxed->value().toString() : QStringLiteral("(null)");
}

TEST_F(ViewObjectsTest, ObjectsAtIndexesAndEnumerations)
{
    read(m_b, [](ViewTransaction &view) {
        EXPECT_EQ(sortOf(view.objectAtIndex(2, QStringLiteral("g"))), 2);
        EXPECT_EQ(sortOf(view.firstObjectInGroup(QStringLiteral("g"))), 0);
        EXPECT_EQ(sortOf(view.lastObjectInGroup(QStringLiteral("g"))), 4);
        // Index 5 is one past the five rows, and a group with no rows has no last object; both
        // calls come back empty.
        EXPECT_FALSE(view.objectAtIndex(5, QStringLiteral("g")));
        EXPECT_FALSE(view.lastObjectInGroup(QStringLiteral("none")));

        // Backwards over a range: each row keeps its index in the whole group.
        QStringList seen;
        // ViewRange{1, 3} covers indexes 1 to 3; Reverse walks them from 3 down to 1.
        view.enumerateKeysAndMetadataInGroup(
            QStringLiteral("g"), ViewEnumerationOptions::Reverse, ViewRange{1, 3},
            [&](const QString &, const QString &key, const platform::ObjectPtr &metadata, quint32 index,
                bool &) { seen << QStringLiteral("%1:%2:%3").arg(key, metadataText(metadata)).arg(index); });
        EXPECT_EQ(seen, (QStringList{QStringLiteral("k3:m3:3"), QStringLiteral("k2:m2:2"),
                                     QStringLiteral("k1:m1:1")}));

        seen.clear();
        // Setting stop at index 1 ends the walk after that row's block returns, so only indexes 0
        // and 1 are seen.
        view.enumerateKeysAndObjectsInGroup(QStringLiteral("g"), [&](const QString &, const QString &key,
                                                                     const platform::ObjectPtr &object,
                                                                     quint32 index, bool &stop) {
            seen << QStringLiteral("%1:%2").arg(key).arg(sortOf(object));
            stop = index == 1;
        });
        EXPECT_EQ(seen, (QStringList{QStringLiteral("k0:0"), QStringLiteral("k1:1")}));

        seen.clear();
        // Options 0 walks forward; ViewRange{3, 2} starts at index 3 and takes two rows, k3 and
        // k4, and the collection printed is kCollection.
        view.enumerateRowsInGroup(QStringLiteral("g"), 0, ViewRange{3, 2},
                                  [&](const QString &collection, const QString &key,
                                      const platform::ObjectPtr &object, const platform::ObjectPtr &metadata,
                                      quint32 index, bool &) {
                                      seen << QStringLiteral("%1/%2:%3:%4:%5")
                                                  .arg(collection, key)
                                                  .arg(sortOf(object))
                                                  .arg(metadataText(metadata))
                                                  .arg(index);
                                  });
        EXPECT_EQ(seen, (QStringList{QStringLiteral("c/k3:3:m3:3"), QStringLiteral("c/k4:4:m4:4")}));
        view.enumerateRowsInGroup(QStringLiteral("g"), {}); // no block: nothing happens
    });
}

TEST_F(ViewObjectsTest, RowsThroughMappings)
{
    // Sections follow the list's order: h is section 0 and g is section 1.
    VeskDatabaseViewMappings mappings(QStringList{QStringLiteral("h"), QStringLiteral("g")}, kView);
    // The reversal applies before the fixed range of 3 rows pinned at the beginning, so the range
    // starts at k4, not at k0.
    mappings.setIsReversed(true, QStringLiteral("g"));
    mappings.setRangeOptions(VeskDatabaseViewRangeOptions::fixedRange(3, 0, ViewRangePin::Beginning),
                             QStringLiteral("g"));
    m_b->beginLongLivedReadTransaction();
    // The mappings hold no section or row counts until they are updated from a transaction of the
    // connection the test then reads through.
    m_b->readWithBlock([&](Read &transaction) { mappings.updateWithTransaction(transaction); });
    read(m_b, [&](ViewTransaction &view) {
        // Section 1 shows the three last rows of g, last first: k4 k3 k2.
        qint64 rowid = 0;
        std::optional<VeskCollectionKey> collectionKey;
        EXPECT_TRUE(view.getRowid(&rowid, &collectionKey, 0, 1, &mappings));
        EXPECT_EQ(collectionKey->key(), QStringLiteral("k4"));
        qint64 withoutKey = 0;
        // A null key out-parameter is allowed and the rowid is still filled in, the same one as
        // with the key.
        EXPECT_TRUE(view.getRowid(&withoutKey, nullptr, 0, 1, &mappings));
        EXPECT_EQ(withoutKey, rowid);

        QString key;
        QString collection;
        EXPECT_TRUE(view.getKey(&key, &collection, platform::IndexPath::forRow(2, 1), &mappings));
        EXPECT_EQ(key, QStringLiteral("k2"));
        EXPECT_EQ(collection, kCollection);
        // With no index path the look-up fails and also empties the key it had set before.
        EXPECT_FALSE(view.getKey(&key, &collection, std::nullopt, &mappings));
        EXPECT_EQ(key, QString());

        EXPECT_EQ(sortOf(view.objectAtIndexPath(platform::IndexPath::forRow(1, 1), &mappings)), 3);
        // Row 0 of section 0 is h0, the only row of group h.
        EXPECT_EQ(groupOf(view.objectAtRow(0, 0, &mappings)), QStringLiteral("h"));
        EXPECT_FALSE(view.objectAtIndexPath(platform::IndexPath::forRow(3, 1), &mappings)); // past the end
        EXPECT_FALSE(view.objectAtRow(0, 0, nullptr));
        // There are only two sections, 0 and 1, so section 2 fails and rowid goes back to 0.
        EXPECT_FALSE(view.getRowid(&rowid, &collectionKey, 0, 2, &mappings));
        EXPECT_EQ(rowid, 0);

        EXPECT_EQ(view.indexPathForKey(QStringLiteral("k3"), kCollection, &mappings),
                  platform::IndexPath::forRow(1, 1));
        EXPECT_FALSE(view.indexPathForKey(QStringLiteral("k0"), kCollection, &mappings)); // outside the range
        EXPECT_FALSE(view.indexPathForKey(QStringLiteral("none"), kCollection, &mappings));
        // Starting both at 9 shows the call wrote them; on the later miss row is set back to 0.
        quint32 row = 9;
        quint32 section = 9;
        EXPECT_TRUE(view.getRow(&row, &section, QStringLiteral("k2"), kCollection, &mappings));
        EXPECT_EQ(row, 2u);
        EXPECT_EQ(section, 1u);
        EXPECT_FALSE(view.getRow(&row, &section, QStringLiteral("none"), kCollection, &mappings));
        EXPECT_EQ(row, 0u);
    });

    // A group the mappings leave out.
    VeskDatabaseViewMappings onlyH(QStringList{QStringLiteral("h")}, kView);
    m_b->readWithBlock([&](Read &transaction) { onlyH.updateWithTransaction(transaction); });
    read(m_b, [&](ViewTransaction &view) {
        // k1 is in the view, but group g has no section in these mappings, so no index path is
        // found.
        EXPECT_FALSE(view.indexPathForKey(QStringLiteral("k1"), kCollection, &onlyH));
    });
}

} // namespace
