// The five indexes the application registers, set up as its database set-up does (one column
// each, object blocks, version 0), over a store of a few thousand rows: part stored before the
// registration (the index fills itself), part after (the hooks keep it).
#include "IndexTestSupport.h"

#include <QSet>

namespace {

using indextest::Clip;
using indextest::Notebook;
using indextest::Session;
using indextest::Tag;
using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;

// Returns null when the object is not a T, so each index block below can test the class and give
// no value for rows of other classes.
template <class T> std::shared_ptr<T> as(const platform::ObjectPtr &object)
{
    return std::dynamic_pointer_cast<T>(object);
}

std::shared_ptr<VeskDatabaseSecondaryIndex>
oneColumnIndex(const QString &column, SecondaryIndexColumnType type,
               std::function<QVariant(const platform::ObjectPtr &)> value)
{
    VeskDatabaseSecondaryIndexSetup setup;
    setup.addColumn(column, type);
    return VeskDatabaseSecondaryIndex::initWithSetup(
        setup,
        [column, value](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
                        const platform::ObjectPtr &object, const platform::ObjectPtr &) {
            // The column is inserted only for a valid value; an empty dictionary is what keeps,
            // for instance, a clip without a digest out of the index.
            const QVariant v = value(object);
            if (v.isValid())
                dict.insert(column, v);
        },
        SecondaryIndexBlockType::Object);
}

// A text, or nothing for a null one.
QVariant text(const QString &value)
{
    // Only a null string maps to "no value"; an empty but non-null string would still be stored as
    // a row with empty text.
    return value.isNull() ? QVariant() : QVariant(value);
}

// Registers each pair under its name; an ASSERT_TRUE failure here returns from this helper only,
// so the calling test goes on and fails on its later checks.
void registerApplicationIndexes(VeskDatabase &database)
{
    using Type = SecondaryIndexColumnType;
    const std::pair<QString, std::shared_ptr<VeskDatabaseSecondaryIndex>> indexes[] = {
        {"url-index", oneColumnIndex("url", Type::Text,
                                     [](const platform::ObjectPtr &o) {
                                         const auto session = as<Session>(o);
                                         return session ? text(session->url) : QVariant();
                                     })},
        {"session-state-index", oneColumnIndex("state", Type::Text,
                                               [](const platform::ObjectPtr &o) {
                                                   const auto session = as<Session>(o);
                                                   return session ? text(session->state) : QVariant();
                                               })},
        {"digest-index", oneColumnIndex("digest", Type::Text,
                                        [](const platform::ObjectPtr &o) {
                                            const auto clip = as<Clip>(o);
                                            return clip ? text(clip->digest) : QVariant();
                                        })},
        {"guid-index", oneColumnIndex("guid", Type::Text,
                                      [](const platform::ObjectPtr &o) {
                                          // Notebooks are tried first, then tags, so both classes
                                          // share the one "guid" column and any other class gives
                                          // no row.
                                          if (const auto notebook = as<Notebook>(o))
                                              return text(notebook->evernoteGuid);
                                          const auto tag = as<Tag>(o);
                                          return tag ? text(tag->evernoteGuid) : QVariant();
                                      })},
        {"defaultNotebook-index", oneColumnIndex("defaultNotebook", Type::Integer,
                                                 [](const platform::ObjectPtr &o) {
                                                     const auto notebook = as<Notebook>(o);
                                                     return notebook ? QVariant(notebook->isDefaultNotebook)
                                                                     : QVariant();
                                                 })},
    };
    // The order of registration follows the array; the name is streamed into the failure message
    // to say which one was refused.
    for (const auto &[name, index] : indexes)
        ASSERT_TRUE(database.registerExtension(index, name)) << name.toStdString();
}

// Collections are named after the classes, so a key list from an index reads "<class name>/<key>".
const QString kSessions = Session::staticClassName();
const QString kClips = Clip::staticClassName();
const QString kNotebooks = Notebook::staticClassName();
const QString kTags = Tag::staticClassName();

class ApplicationIndexesTest : public indextest::IndexTest
{
protected:
    // Sessions s<i> (every 7th without an address, 150 addresses, states in turn), clips c<i>
    // (every 5th without a digest), notebooks n<i> (n3 the default) and tags t<i> (guids g0 to g9
    // shared with notebooks).
    void storeRows(int from, int to)
    {
        // Sessions take the states in turn by i % 3, so "failed" falls on i = 2, 5, 8 and so on.
        static const QString states[] = {"preview", "sending", "failed"};
        write([&](Write &t) {
            for (int i = from; i < to; ++i) {
                auto session = std::make_shared<Session>();
                // Multiples of 7 get no address and stay out of "url-index"; s14 is one of them
                // and is used at the end of the test.
                if (i % 7 != 0)
                    session->url = QStringLiteral("https://example.com/%1").arg(i % 150);
                session->state = states[i % 3];
                t.setObject(session, QStringLiteral("s%1").arg(i), kSessions);

                auto clip = std::make_shared<Clip>();
                if (i % 5 != 0)
                    clip->digest = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
                t.setObject(clip, QStringLiteral("c%1").arg(i), kClips);

                // Only every 20th i adds a notebook and a tag, numbered i / 20, so 1500 rows give
                // n0 to n74 and t0 to t74.
                if (i % 20 == 0) {
                    auto notebook = std::make_shared<Notebook>();
                    notebook->evernoteGuid = QStringLiteral("g%1").arg(i / 20);
                    // The notebook is stored with i = 60, which is n3, the only default notebook.
                    notebook->isDefaultNotebook = i == 60;
                    t.setObject(notebook, QStringLiteral("n%1").arg(i / 20), kNotebooks);
                    auto tag = std::make_shared<Tag>();
                    // Tag guids wrap at 10, so t3, t13, ..., t73 all share "g3" with notebook n3,
                    // while notebook guids stay unique.
                    tag->evernoteGuid = QStringLiteral("g%1").arg(i / 20 % 10);
                    t.setObject(tag, QStringLiteral("t%1").arg(i / 20), kTags);
                }
            }
        });
    }
    // Counts the rows matching a one-parameter clause in a read transaction; if the call reports
    // failure, the EXPECT fails and the count stays 0.
    quint32 count(const QString &name, const QString &clause, const QVariant &parameter)
    {
        quint32 rows = 0;
        read([&](Read &t) {
            EXPECT_TRUE(index(t, name)->getNumberOfRows(
                &rows, VeskDatabaseQuery::queryWithParameters(clause, {parameter})));
        });
        return rows;
    }
};

TEST_F(ApplicationIndexesTest, TheFiveIndexesAnswerEqualityQueriesAndCounts)
{
    // Sessions and clips each; with notebooks and tags 3,150 rows.
    constexpr int kRows = 1500;
    // 300 rows are stored before registration, so registering must fill the indexes from existing
    // rows; the other 1200 reach them only through the write hooks.
    storeRows(0, kRows / 5);
    registerApplicationIndexes(*m_database);
    storeRows(kRows / 5, kRows);

    // "url-index": exactly the sessions stored with the address, with their objects.
    QSet<QString> expected;
    // Of i = 42, 192, ..., 1392 (ten values below 1500), 42 and 1092 are multiples of 7 and have
    // no address, which leaves 8 expected sessions.
    for (int i = 0; i < kRows; ++i) {
        if (i % 7 != 0 && i % 150 == 42)
            expected.insert(QStringLiteral("s%1").arg(i));
    }
    QSet<QString> found;
    read([&](Read &t) {
        // The block also checks the collection and the object it is handed, so the index returns
        // the stored object and not just the key.
        EXPECT_TRUE(index(t, QStringLiteral("url-index"))
                        ->enumerateKeysAndObjectsMatchingQuery(
                            VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE url = ?"),
                                                               QStringLiteral("https://example.com/42")),
                            [&](const QString &collection, const QString &key,
                                const platform::ObjectPtr &object, bool &) {
                                EXPECT_EQ(collection, kSessions);
                                EXPECT_EQ(as<Session>(object)->url, QStringLiteral("https://example.com/42"));
                                found.insert(key);
                            }));
    });
    EXPECT_EQ(found, expected);
    EXPECT_EQ(count("url-index", "WHERE url = ?", "https://example.com/42"), quint32(expected.size()));
    // An address no session has must give a count of 0, not a failure.
    EXPECT_EQ(count("url-index", "WHERE url = ?", "https://example.com/none"), 0u);

    // "session-state-index" and "digest-index".
    EXPECT_EQ(count("session-state-index", "WHERE state = ?", "failed"), quint32(kRows / 3));
    // i = 1499 is not a multiple of 5, so clip c1499 has a digest and is the only row with it; for
    // "session-state-index" above, i % 3 == 2 holds for 500 of the 1500 sessions.
    EXPECT_EQ(
        keysMatching("digest-index", VeskDatabaseQuery::queryWithFormat(
                                         QStringLiteral("WHERE digest = ?"),
                                         QStringLiteral("%1").arg(kRows - 1, 32, 16, QLatin1Char('0')))),
        QStringList{kClips + QStringLiteral("/c%1").arg(kRows - 1)});
    quint32 digests = 0;
    read([&](Read &t) {
        // An empty query has no WHERE clause and counts every row of the index.
        EXPECT_TRUE(index(t, QStringLiteral("digest-index"))
                        ->getNumberOfRows(&digests, VeskDatabaseQuery::queryWithFormat(QStringLiteral(""))));
    });
    // 1500 clips less the 300 multiples of 5 leave 1200 rows, since only clips have a digest.
    EXPECT_EQ(digests, quint32(kRows - kRows / 5)) << "clips without a digest have no row";

    // "guid-index" holds notebooks and tags alike.
    QStringList sharedGuid =
        keysMatching("guid-index", VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE guid = ?"),
                                                                      QStringLiteral("g3")));
    // "g3" is carried by notebook n3 and by tags t3, t13, ..., t73, eight rows in all; both lists
    // are sorted because the test does not rely on the order the index returns.
    QStringList withGuid{kNotebooks + "/n3"};
    for (int tag = 3; tag < kRows / 20; tag += 10)
        withGuid << kTags + QStringLiteral("/t%1").arg(tag);
    sharedGuid.sort();
    withGuid.sort();
    EXPECT_EQ(sharedGuid, withGuid);

    // "defaultNotebook-index": every notebook has a row, 0 unless it is the default.
    EXPECT_EQ(keysMatching("defaultNotebook-index", VeskDatabaseQuery::queryWithFormat(
                                                        QStringLiteral("WHERE defaultNotebook = ?"), true)),
              QStringList{kNotebooks + "/n3"});
    // 75 notebooks, minus the default n3, leaves 74 rows with 0.
    EXPECT_EQ(count("defaultNotebook-index", "WHERE defaultNotebook = ?", 0), quint32(kRows / 20 - 1));

    // A session without an address gets its row when it is saved with one.
    EXPECT_EQ(count("url-index", "WHERE url = ?", "https://example.com/new"), 0u);
    // s14 was stored without an address (14 is a multiple of 7), so it has no "url-index" row yet;
    // the update must add one.
    write([&](Write &t) {
        auto session =
            std::static_pointer_cast<Session>(t.objectForKey(QStringLiteral("s14"), kSessions)->copy());
        // Checks the precondition that s14 really had no address before the update.
        ASSERT_TRUE(session->url.isNull());
        session->url = QStringLiteral("https://example.com/new");
        t.setObject(session, QStringLiteral("s14"), kSessions);
    });
    EXPECT_EQ(keysMatching("url-index",
                           VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE url = ?"),
                                                              QStringLiteral("https://example.com/new"))),
              QStringList{kSessions + "/s14"});
}

} // namespace
