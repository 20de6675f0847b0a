// A randomized run against a plain model: random sets, replacements, touches and removals (one
// row, several, a collection, everything), some transactions rolled back, the indexes rebuilt on
// the way; after each transaction, and inside some before they commit, every query answer of four
// indexes (an object, a row and a metadata block, and a full-text search) must be what their
// blocks' value functions make of the model's rows. The seed is fixed, so a failure repeats.
#include "IndexTestSupport.h"

#include <map>
#include <random>

namespace {

using indextest::boxed;
using indextest::textOf;
using indextest::unboxed;
using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;

// A stored row as the model keeps it. metadata is nullopt when the row was stored without
// metadata.
struct Row
{
    QString object;
    std::optional<QString> metadata;
};
using Model = std::map<std::pair<QString, QString>, Row>;

// Small pools make random changes hit the same rows often. Three collections of six keys give at
// most 18 rows.
const QStringList kCollections{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
const QStringList kKeys{"k0", "k1", "k2", "k3", "k4", "k5"};
// Objects the indexes hold, and one ("e") whose blocks fill nothing.
const QStringList kObjects{"v0", "v1", "v2", "v3", "e"};
// kObjects without "e": the values the checks query for.
const QStringList kIndexed{"v0", "v1", "v2", "v3"};
const QStringList kMetadata{"m0", "m1"};

// "collection/key" of the model's rows for which `value` gives `wanted`, sorted.
QStringList filter(const Model &model, const std::function<std::optional<QString>(const Row &)> &value,
                   const QString &wanted)
{
    // The map iterates by collection, then by key. With one-letter collections and keys of equal
    // length, that is also the sorted order of the joined strings, so the result needs no sort.
    QStringList keys;
    for (const auto &[ck, row] : model) {
        if (value(row) == wanted)
            keys << ck.first + QLatin1Char('/') + ck.second;
    }
    return keys;
}

// What the indexes hold of a row: the object, the object with its metadata, the metadata.
using Value = std::optional<QString> (*)(const Row &);

std::optional<QString> objectValue(const Row &row)
{
    // An "e" object keeps the row out of the object index and the full-text index.
    return row.object == QLatin1String("e") ? std::nullopt : std::optional(row.object);
}

std::optional<QString> rowValue(const Row &row)
{
    // For example, object "v2" with metadata "m1" gives "v2/m1", and with no metadata it gives
    // "v2/-". An "e" object still keeps the row out whatever its metadata is.
    return row.object == QLatin1String("e")
               ? std::nullopt
               : std::optional(row.object + QLatin1Char('/') + row.metadata.value_or(QStringLiteral("-")));
}

std::optional<QString> metadataValue(const Row &row)
{
    // Only a row without metadata stays out; the object plays no part.
    return row.metadata;
}

// A block putting what `value` makes of the row it is given (the half its kind is not given is
// empty) under `column`, and with `number` its digits under the integer column "n".
VeskDatabaseRowIndex::Block modelBlock(const QString &column, Value value, bool number = false)
{
    // Each value function reads only the half its block kind receives. A null metadata pointer
    // becomes nullopt, so the missing half never changes what the function returns.
    return [column, value, number](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
                                   const platform::ObjectPtr &object, const platform::ObjectPtr &metadata) {
        const std::optional<QString> text =
            value(Row{textOf(object), metadata ? std::optional(textOf(metadata)) : std::nullopt});
        if (!text)
            return;
        dict.insert(column, *text);
        // The digits after the first letter, so "v3" stores 3 and a query on n finds the same rows
        // as a query on v.
        if (number)
            dict.insert(QStringLiteral("n"), text->mid(1).toInt());
    };
}

std::shared_ptr<VeskDatabaseSecondaryIndex>
modelIndex(const QString &column, Value value, SecondaryIndexBlockType type, int version, bool number = false)
{
    // The columns declared here must be the ones the block fills, which is why number drives both.
    VeskDatabaseSecondaryIndexSetup setup;
    setup.addColumn(column, SecondaryIndexColumnType::Text);
    if (number)
        setup.addColumn(QStringLiteral("n"), SecondaryIndexColumnType::Integer);
    return VeskDatabaseSecondaryIndex::initWithSetup(setup, modelBlock(column, value, number), type, version);
}

// Writer and the test share one generator, so the whole sequence of changes, rollbacks and checks
// follows from the seed.
class Writer
{
public:
    Writer(Model &model, std::mt19937 &random) : m_model(model), m_random(random) {}

    // One random change, made in the transaction and in the model alike.
    void change(Write &t)
    {
        const QString collection = pick(kCollections);
        const QString key = pick(kKeys);
        // Looked up before the switch because the two replace cases update only an existing model
        // row. The test thus expects a replacement on an absent key to store nothing.
        const auto row = m_model.find({collection, key});
        const QString object = pick(kObjects);
        // Metadata is present about one time in three.
        const std::optional<QString> metadata =
            below(3) ? std::optional(pick(kMetadata)) : std::optional<QString>();
        const platform::ObjectPtr boxedMetadata = metadata ? boxed(*metadata) : nullptr;
        // Weights out of 100: 35 set, 13 replace the object, 12 replace the metadata, 5 and 5
        // touch, 12 remove one key, 10 remove several keys, 6 clear a collection and 2 clear
        // everything.
        switch (below(100)) {
        case 0 ... 34:
            t.setObject(boxed(object), key, collection, boxedMetadata);
            m_model[{collection, key}] = Row{object, metadata};
            break;
        case 35 ... 47:
            t.replaceObject(boxed(object), key, collection);
            if (row != m_model.end())
                row->second.object = object;
            break;
        case 48 ... 59:
            t.replaceMetadata(boxedMetadata, key, collection);
            if (row != m_model.end())
                row->second.metadata = metadata;
            break;
        case 60 ... 64:
            // Touches leave the model unchanged, so the indexes must give the same answers after
            // them.
            t.touchObjectForKey(key, collection);
            break;
        case 65 ... 69:
            t.touchMetadataForKey(key, collection);
            break;
        case 70 ... 81:
            t.removeObjectForKey(key, collection);
            m_model.erase({collection, key});
            break;
        case 82 ... 91: {
            // The three keys may repeat or be absent, and erasing them from the model handles
            // both.
            const QStringList keys{key, pick(kKeys), pick(kKeys)};
            t.removeObjectsForKeys(keys, collection);
            for (const QString &k : keys)
                m_model.erase({collection, k});
            break;
        }
        case 92 ... 97:
            t.removeAllObjectsInCollection(collection);
            std::erase_if(m_model, [&](const auto &entry) { return entry.first.first == collection; });
            break;
        default:
            t.removeAllObjectsInAllCollections();
            m_model.clear();
            break;
        }
    }

    // Uniform over 0 to n-1 inclusive, so n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    const QString &pick(const QStringList &list) { return list.at(below(int(list.size()))); }

private:
    Model &m_model;
    std::mt19937 &m_random;
};

class RandomIndexTest : public indextest::IndexTest
{
protected:
    // All four indexes get the same version, under the names that expectModel queries. Only the
    // "object" index has the integer column n.
    void registerIndexes(int version)
    {
        using Type = SecondaryIndexBlockType;
        ASSERT_TRUE(m_database->registerExtension(
            modelIndex(QStringLiteral("v"), objectValue, Type::Object, version, true),
            QStringLiteral("object")));
        ASSERT_TRUE(m_database->registerExtension(
            modelIndex(QStringLiteral("r"), rowValue, Type::Row, version), QStringLiteral("row")));
        ASSERT_TRUE(m_database->registerExtension(
            modelIndex(QStringLiteral("m"), metadataValue, Type::Metadata, version),
            QStringLiteral("metadata")));
        ASSERT_TRUE(m_database->registerExtension(
            VeskDatabaseFullTextSearch::initWithColumnNames({QStringLiteral("body")},
                                                            modelBlock(QStringLiteral("body"), objectValue),
                                                            FullTextSearchBlockType::Object, version),
            QStringLiteral("text")));
    }

    // Every query answer of the four indexes, seen through `t`, against the model.
    static void expectModel(Read &t, const Model &model)
    {
        // The checks do not rely on the library's hit order: answers are sorted before they are
        // compared with filter's sorted lists.
        auto sorted = [](QStringList keys) {
            keys.sort();
            return keys;
        };
        // An empty query text counts every row the index holds.
        auto count = [&](const QString &name) {
            quint32 rows = 0;
            EXPECT_TRUE(
                index(t, name)->getNumberOfRows(&rows, VeskDatabaseQuery::queryWithFormat(QString(""))));
            return int(rows);
        };
        auto indexed = [&](const std::function<std::optional<QString>(const Row &)> &value) {
            return int(std::count_if(model.begin(), model.end(),
                                     [&](const auto &entry) { return value(entry.second).has_value(); }));
        };

        const auto objects = index(t, QStringLiteral("object"));
        for (const QString &value : kIndexed) {
            QStringList found;
            QStringList foundByNumber;
            // Each value is asked for twice, by text on v and by number on n. Both must give the
            // rows whose object is that value, and every object handed out must be that value.
            EXPECT_TRUE(objects->enumerateKeysAndObjectsMatchingQuery(
                VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE v = ?"), value),
                [&](const QString &collection, const QString &key, const platform::ObjectPtr &object,
                    bool &) {
                    EXPECT_EQ(textOf(object), value) << "the object handed out is the indexed one";
                    found << collection + QLatin1Char('/') + key;
                }));
            EXPECT_TRUE(objects->enumerateKeysMatchingQuery(
                VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE n = ?"), value.mid(1).toInt()),
                [&](const QString &collection, const QString &key, bool &) {
                    foundByNumber << collection + QLatin1Char('/') + key;
                }));
            const QStringList expected = filter(model, objectValue, value);
            EXPECT_EQ(sorted(found), expected) << "object index, v = " << value.toStdString();
            EXPECT_EQ(sorted(foundByNumber), expected) << "object index, n of " << value.toStdString();

            QStringList matched;
            // The value itself serves as the search expression, for example "v2".
            search(t, QStringLiteral("text"))
                ->enumerateKeysMatching(value, [&](const QString &collection, const QString &key, bool &) {
                    matched << collection + QLatin1Char('/') + key;
                });
            EXPECT_EQ(sorted(matched), expected) << "full text, " << value.toStdString();

            // Every combination is asked, for example "v1/m0", "v1/m1" and "v1/-" for v1.
            for (const QString &metadata : kMetadata + QStringList{QStringLiteral("-")}) {
                const QString r = value + QLatin1Char('/') + metadata;
                QStringList rows;
                EXPECT_TRUE(index(t, QStringLiteral("row"))
                                ->enumerateKeysMatchingQuery(
                                    VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE r = ?"), r),
                                    [&](const QString &collection, const QString &key, bool &) {
                                        rows << collection + QLatin1Char('/') + key;
                                    }));
                EXPECT_EQ(sorted(rows), filter(model, rowValue, r)) << "row index, " << r.toStdString();
            }
        }
        for (const QString &metadata : kMetadata) {
            EXPECT_EQ(
                sorted(keysFound(t, QStringLiteral("metadata"), QStringLiteral("WHERE m = ?"), metadata)),
                filter(model, metadataValue, metadata))
                << "metadata index, " << metadata.toStdString();
        }

        // No row beyond those: stale rows would show in the counts.
        EXPECT_EQ(count(QStringLiteral("object")), indexed(objectValue));
        EXPECT_EQ(count(QStringLiteral("row")), indexed(rowValue));
        EXPECT_EQ(count(QStringLiteral("metadata")), indexed(metadataValue));
        int matches = 0;
        // One OR over all the indexed values matches each indexed row once. The hit count
        // therefore catches stale full-text entries the way the row counts do for the other
        // indexes.
        search(t, QStringLiteral("text"))
            ->enumerateKeysMatching(kIndexed.join(QStringLiteral(" OR ")),
                                    [&](const QString &, const QString &, bool &) { ++matches; });
        EXPECT_EQ(matches, indexed(objectValue));
    }

    static QStringList keysFound(Read &t, const QString &name, const QString &clause, const QString &value)
    {
        QStringList keys;
        EXPECT_TRUE(index(t, name)->enumerateKeysMatchingQuery(
            VeskDatabaseQuery::queryWithFormat(clause, value),
            [&](const QString &collection, const QString &key, bool &) {
                keys << collection + QLatin1Char('/') + key;
            }));
        return keys;
    }
};

TEST_F(RandomIndexTest, QueryAnswersFollowAPlainFilterOfTheRows)
{
    // The reopen points fall at rounds 120 and 240.
    constexpr int kTransactions = 360;
    std::mt19937 random(20260514);
    Model model;
    Writer changes(model, random);

    // Rows stored before the registration are indexed by its population.
    write([&](Write &t) {
        for (int i = 0; i < 12; ++i)
            changes.change(t);
    });
    registerIndexes(0);
    read([&](Read &t) { expectModel(t, model); });

    for (int round = 0; round < kTransactions; ++round) {
        SCOPED_TRACE(round);
        if (round == kTransactions / 3 || round == 2 * kTransactions / 3) {
            // Version 1 rebuilds every table from the rows the first time and keeps them the second.
            close();
            open();
            registerIndexes(1);
        }
        // A copy taken before the changes, restored if the transaction rolls back.
        const Model before = model;
        // About one transaction in eight rolls back and one in four is checked before commit. Each
        // makes one to four changes.
        const bool rollBack = changes.below(8) == 0;
        const bool checkInside = changes.below(4) == 0;
        const int count = 1 + changes.below(4);
        write([&](Write &t) {
            for (int i = 0; i < count; ++i)
                changes.change(t);
            // The model already holds the uncommitted changes, so the indexes must show them
            // inside the transaction as well.
            if (checkInside)
                expectModel(t, model);
            if (rollBack)
                t.rollback();
        });
        if (rollBack)
            model = before;
        read([&](Read &t) { expectModel(t, model); });
        // Stops at the first failing round so the trace points at it and not at the failures that
        // follow.
        if (HasFailure())
            return;
    }
}

} // namespace
