// The edge object: what its factories accept, its archive, its copies and its description.
#include "RelationshipTestSupport.h"

#include "platform/KeyedArchive.h"

#include <QRegularExpression>

namespace reltest {
namespace {

// Each factory form returns null when its name, source key, destination key or file path is a null
// string. The cases that pass then show which ends may be left null.
TEST(EdgeTest, FactoriesNeedANameAndBothEnds)
{
    const QString n = QStringLiteral("n"), k = QStringLiteral("k"), c = QStringLiteral("c");
    EXPECT_FALSE(Edge::edgeWithName(QString(), k, c, 0));
    EXPECT_FALSE(Edge::edgeWithName(n, QString(), c, 0));
    EXPECT_FALSE(Edge::edgeWithName(n, QString(), 0)); // no path
    EXPECT_FALSE(Edge::edgeWithName(n, QString(), c, k, c, 0));
    EXPECT_FALSE(Edge::edgeWithName(n, k, c, QString(), c, 0));
    EXPECT_FALSE(Edge::edgeWithName(n, QString(), c, QStringLiteral("/p"), 0));

    // The four-argument form has no source key of its own. It turns the null destination
    // collection into an empty, non-null string, and the edge does not count as manual.
    const EdgePtr declared = Edge::edgeWithName(n, k, QString(), 36);
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->destinationCollection(), QStringLiteral(""));
    EXPECT_FALSE(declared->destinationCollection().isNull());
    EXPECT_TRUE(declared->sourceKey().isNull());
    EXPECT_FALSE(declared->isManualEdge());

    // A source key plus a file path makes a manual edge. Its null source collection becomes an
    // empty string, and it has no destination key.
    const EdgePtr byHand = Edge::edgeWithName(n, k, QString(), QStringLiteral("/p"), 8);
    ASSERT_TRUE(byHand);
    EXPECT_TRUE(byHand->isManualEdge());
    EXPECT_EQ(byHand->sourceCollection(), QStringLiteral(""));
    EXPECT_EQ(byHand->destinationFilePath(), QStringLiteral("/p"));
    EXPECT_TRUE(byHand->destinationKey().isNull());
}

// An archive round trip and copy() must each give back an edge equal in every accessor. This is
// checked for a keyed edge with rules 0xffff and for a file edge that has no source.
TEST(EdgeTest, ArchiveAndCopyKeepTheEdge)
{
    const EdgePtr edges[] = {
        Edge::edgeWithName(QStringLiteral("n"), QStringLiteral("s"), QStringLiteral("sc"), QStringLiteral("d"),
                           QStringLiteral("dc"), 0xffff),
        Edge::edgeWithName(QStringLiteral("n"), QStringLiteral("/tmp/file"), 8),
    };
    for (const EdgePtr &edge : edges) {
        // The unarchived object comes back as a base pointer. The cast yields null if it is not an
        // Edge, and ASSERT_TRUE below catches that.
        const auto read = std::dynamic_pointer_cast<Edge>(platform::unarchive(platform::archive(*edge)));
        const auto copied = std::dynamic_pointer_cast<Edge>(edge->copy());
        // Both results go through the same checks, so a field lost by either the archive or the
        // copy fails the test.
        for (const auto &other : {read, copied}) {
            ASSERT_TRUE(other);
            EXPECT_EQ(other->name(), edge->name());
            EXPECT_EQ(other->sourceKey(), edge->sourceKey());
            EXPECT_EQ(other->sourceCollection(), edge->sourceCollection());
            EXPECT_EQ(other->destinationKey(), edge->destinationKey());
            EXPECT_EQ(other->destinationCollection(), edge->destinationCollection());
            EXPECT_EQ(other->destinationFilePath(), edge->destinationFilePath());
            EXPECT_EQ(other->nodeDeleteRules(), edge->nodeDeleteRules());
            EXPECT_EQ(other->isManualEdge(), edge->isManualEdge());
            // Only the file edge carries a flag: it needs no destination rowid.
            EXPECT_EQ(other->description().contains(QStringLiteral("flags(HasDestinationRowid)")),
                      !edge->destinationFilePath().isNull());
        }
    }
}

// The description starts with the class name and address. It then gives the name, both ends as
// (key, collection) and the name of each set rule, and ends with manual for an edge built with
// both ends.
TEST(EdgeTest, DescriptionNamesEverything)
{
    const EdgePtr edge = Edge::edgeWithName(QStringLiteral("collection"), QStringLiteral("c1"), QStringLiteral("clips"),
                                            QStringLiteral("s1"), QStringLiteral("sessions"),
                                            DeleteSourceIfDestinationDeleted | DeleteDestinationIfAllSourcesDeleted);
    const QRegularExpression form(
        QStringLiteral("^<VeskDatabaseRelationshipEdge\\[0x[0-9a-f]+\\] name\\(collection\\) src\\(c1, clips\\) "
                       "dst\\(s1, sessions\\) rules\\(DeleteSourceIfDestinationDeleted, "
                       "DeleteDestinationIfAllSourcesDeleted\\) manual>$"));
    EXPECT_TRUE(form.match(edge->description()).hasMatch()) << edge->description().toStdString();
    // A file edge with no source prints its path as dstFilePath, and with rules 0 its rules() is
    // empty.
    EXPECT_TRUE(Edge::edgeWithName(QStringLiteral("f"), QStringLiteral("/p"), 0)
                    ->description()
                    .contains(QStringLiteral(" dstFilePath(/p) rules() flags(HasDestinationRowid)>")));
}

// Matching compares the name and both end keys. Rules 8 against 0 still match, so the rules take
// no part.
TEST(EdgeTest, ManualEdgesMatchByNameAndEnds)
{
    // Every edge built here has both collections c and no rules, so each call below differs from
    // the first in one field only.
    const auto edge = [](const char *name, const char *source, const char *destination) {
        return Edge::edgeWithName(QString::fromLatin1(name), QString::fromLatin1(source), QStringLiteral("c"),
                                  QString::fromLatin1(destination), QStringLiteral("c"), 0);
    };
    EXPECT_TRUE(edge("n", "a", "b")->matchesManualEdge(*Edge::edgeWithName(
        QStringLiteral("n"), QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("c"), 8)));
    EXPECT_FALSE(edge("n", "a", "b")->matchesManualEdge(*edge("m", "a", "b")));
    EXPECT_FALSE(edge("n", "a", "b")->matchesManualEdge(*edge("n", "x", "b")));
    EXPECT_FALSE(edge("n", "a", "b")->matchesManualEdge(*edge("n", "a", "x")));
    // An edge that has no source key does not match one that has, even though the destination key
    // b is the same.
    EXPECT_FALSE(edge("n", "a", "b")->matchesManualEdge(
        *Edge::edgeWithName(QStringLiteral("n"), QStringLiteral("b"), QStringLiteral("c"), 0)));
    // A file edge whose path /p is the same text as another edge's destination key is still not
    // matched: a path does not stand in for a key.
    const auto file = Edge::edgeWithName(QStringLiteral("n"), QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("/p"), 0);
    EXPECT_TRUE(file->matchesManualEdge(*file->copyEdge()));
    EXPECT_FALSE(file->matchesManualEdge(*edge("n", "a", "/p")));
}

} // namespace
} // namespace reltest
