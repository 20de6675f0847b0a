/*
 * Runs small scripts of inserts, reads, replaces, removals and limit changes against VeskCache,
 * then checks the key order from most to least recently used and the entry count. Further tests
 * cover the default limit of 40, lookups that leave the order alone, collection keys used as keys,
 * and vsk_containsKey on a map entry whose value is empty.
 */
#include "VeskDatabase/Utilities/VeskCache.h"
#include "VeskDatabase/Utilities/VeskCollectionKey.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QVariantMap>

#include <string>
#include <vector>

namespace {

using Cache = VeskCache<QString, int>;

// The cache's keys as keysByRecency fills them; the expected strings list them most recently used
// first.
std::vector<QString> recency(const Cache &cache)
{
    std::vector<QString> keys;
    cache.keysByRecency(keys);
    return keys;
}

// One single-letter key per character, so "dac" stands for the order d, a, c.
std::vector<QString> keys(const char *spelled)
{
    std::vector<QString> out;
    for (const char *c = spelled; *c; ++c)
        out.push_back(QString(QChar(*c)));
    return out;
}

// Each case runs a little script against a fresh cache: "+x" inserts x, "?x" reads x, "=x"
// replaces x's value, "-x" removes x, "Ln" sets the limit to n.
struct LruCase
{
    const char *name;
    quint32 limit;
    std::vector<std::string> script;
    const char *expected; // keys, most recently used first
};

void run(Cache &cache, const std::vector<std::string> &script)
{
    // Each '+' or '=' stores the next number, so a replaced key gets a new value. For 'L', the
    // text after it is parsed, so "L2" sets the limit to 2.
    int value = 0;
    for (const std::string &step : script) {
        const QString key = QString::fromStdString(step.substr(1));
        switch (step[0]) {
        case '+':
        case '=':
            cache.setObject(key, ++value);
            break;
        case '?':
            cache.objectForKey(key);
            break;
        case '-':
            cache.removeObjectForKey(key);
            break;
        case 'L':
            cache.setCountLimit(key.toUInt());
            break;
        }
    }
}

TEST(VeskCache, EvictsLeastRecentlyUsed)
{
    // Worked case: with limit 3, +a +b +c leaves c b a. Then ?a moves a to the front (a c b), so
    // +d evicts b and leaves d a c.
    const LruCase cases[] = {
        {"read protects from eviction", 3, {"+a", "+b", "+c", "?a", "+d"}, "dac"},
        {"replace protects and never evicts", 3, {"+a", "+b", "+c", "=a", "=b", "+d"}, "dba"},
        {"lowering the limit evicts at once", 5, {"+a", "+b", "+c", "+d", "+e", "L2"}, "ed"},
        {"limit 0 keeps all", 2, {"L0", "+a", "+b", "+c", "+d"}, "dcba"},
        {"remove head", 3, {"+a", "+b", "+c", "-c", "+d", "+e"}, "edb"},
        {"remove tail", 3, {"+a", "+b", "+c", "-a", "+d", "+e"}, "edc"},
        {"remove middle, unknown key skipped", 3, {"+a", "+b", "+c", "-b", "-z", "+d"}, "dca"},
        {"spare item reused after eviction", 1, {"+a", "+b", "+c", "?c"}, "c"},
    };
    for (const LruCase &c : cases) {
        SCOPED_TRACE(c.name);
        Cache cache(c.limit);
        run(cache, c.script);
        EXPECT_EQ(recency(cache), keys(c.expected));
        // The count must equal the number of listed keys, so the cache holds no entry outside the
        // recency order.
        EXPECT_EQ(cache.count(), std::string(c.expected).size());
    }
}

TEST(VeskCache, DefaultLimitIsForty)
{
    Cache cache;
    EXPECT_EQ(cache.countLimit(), 40u);
    // Inserting 41 keys into 40 slots pushes out "0", the oldest.
    for (int i = 0; i < 41; ++i)
        cache.setObject(QString::number(i), i);
    EXPECT_EQ(cache.count(), 40u);
    EXPECT_FALSE(cache.containsKey(QStringLiteral("0")));
    ASSERT_TRUE(cache.objectForKey(QStringLiteral("40")));
    EXPECT_EQ(*cache.objectForKey(QStringLiteral("40")), 40);
}

TEST(VeskCache, LookupsThatLeaveTheOrderAlone)
{
    Cache cache(3);
    run(cache, {"+a", "+b", "+c"});
    EXPECT_TRUE(cache.containsKey(QStringLiteral("a")));
    int seen = 0;
    cache.enumerateKeysAndObjects([&](const QString &, const int &, bool &) { ++seen; });
    cache.enumerateKeys([&](const QString &, bool &stop) {
        stop = true;
        ++seen;
    });
    // The full enumeration visits three entries, and enumerateKeys adds one because it sets stop
    // at its first key.
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(recency(cache), keys("cba"));

    cache.removeObjectsForKeys(std::vector<QString>{QStringLiteral("a"), QStringLiteral("c")});
    EXPECT_EQ(recency(cache), keys("b"));
    cache.removeAllObjects();
    EXPECT_EQ(cache.count(), 0u);
    run(cache, {"+x", "+y"});
    EXPECT_EQ(recency(cache), keys("yx"));
}

TEST(VeskCache, CollectionKeysAsKeys)
{
    VeskCache<VeskCollectionKey, QString> cache(2);
    cache.setObject(VeskCollectionKey(QString(), QStringLiteral("a")), QStringLiteral("nil collection"));
    // A null collection and an empty one make equal keys, while swapping the collection and the
    // key gives a different one.
    const QString *hit = cache.objectForKey(VeskCollectionKey(QStringLiteral(""), QStringLiteral("a")));
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, QStringLiteral("nil collection"));
    EXPECT_FALSE(cache.containsKey(VeskCollectionKey(QStringLiteral("a"), QStringLiteral(""))));
}

TEST(VeskCache, ContainsKeyCountsAKeyWhoseValueIsEmpty)
{
    QVariantMap map{{QStringLiteral("k"), QVariant()}};
    // The key counts as present even though its value is an empty QVariant.
    EXPECT_TRUE(vsk_containsKey(map, QStringLiteral("k")));
    EXPECT_FALSE(vsk_containsKey(map, QStringLiteral("j")));
}

} // namespace
