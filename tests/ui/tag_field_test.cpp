// The tag field: the flowing layout, typing tags (Return, a typed comma, pasted commas), backspace in
// the empty input, the delegate's veto and the size reports.
#include "UiTestSupport.h"
#include "common/TestSupport.h"
#include "controls/TWTagField.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

namespace {

// Records what the field reports and can refuse changes. A name in refusedNames is never added,
// and every removal is refused while allowRemoval is false.
class RecordingTagFieldDelegate : public TWTagFieldDelegate
{
public:
    bool tagFieldWillAddTag(TWTagField *, const QString &name) override
    {
        // Names are compared exactly, so only the exact text "nope" is refused in the veto test.
        return !refusedNames.contains(name);
    }
    void tagFieldDidAddedTag(TWTagField *, const QString &name) override { added.append(name); }
    bool tagFieldWillRemoveTag(TWTagField *, const QString &) override { return allowRemoval; }
    // Called only for removals that happened. A refused removal leaves this list untouched.
    void tagFieldDidRemovedTag(TWTagField *, const QString &name) override { removed.append(name); }
    // Each report is kept, so a test can check both how many came and how tall they said the field
    // was.
    void tagFieldSizeDidChanged(TWTagField *, const QSizeF &size) override { sizes.append(size); }

    QStringList refusedNames;
    bool allowRemoval = true;
    QStringList added;
    QStringList removed;
    QList<QSizeF> sizes;
};

class TagFieldTest : public uitest::UiTest
{
protected:
    // The delegate is set before show, and the sizes are cleared after it, so reports from the
    // first layout do not count.
    void SetUp() override
    {
        UiTest::SetUp();
        field.resize(320, 40);
        field.setTagFieldDelegate(&delegate);
        field.show();
        delegate.sizes.clear();
    }

    QLineEdit *input() { return field.inputTextField(); }

    TWTagField field;
    RecordingTagFieldDelegate delegate;
};

// Three groups go in: a single 24-wide item, three 100-wide tags, and the 80-wide input. Items are
// 20 tall, with 4 between them across and between lines, and the first line starts at y = 4.
TEST(TagFieldLayoutTest, FlowsItemsOverLinesAndTheInputFillsItsLine)
{
    TWTagFieldLayout layout;
    layout.itemHeight = 20;
    const TWTagFieldLayout::Result result = layout.layout({{24}, {100, 100, 100}, {80}}, 320);
    ASSERT_EQ(result.frames.size(), 3);
    EXPECT_EQ(result.frames[0][0], QRectF(0, 4, 24, 20));
    EXPECT_EQ(result.frames[1][0], QRectF(28, 4, 100, 20));
    EXPECT_EQ(result.frames[1][1], QRectF(132, 4, 100, 20));
    // 236 + 100 = 336 exceeds 320, so the third tag wraps to the next line at y = 4 + 20 + 4 = 28.
    EXPECT_EQ(result.frames[1][2], QRectF(0, 28, 100, 20));   // the third tag starts line 1
    // The input starts at 100 + 4 = 104 and is stretched to 320 − 104 = 216 instead of its own 80.
    EXPECT_EQ(result.frames[2][0], QRectF(104, 28, 216, 20)); // the input fills the rest of line 1
    // numberOfRows is one less than the number of lines: two lines give 1 here, and three lines
    // give 2 in the wide case.
    EXPECT_EQ(result.numberOfRows, 1);
    // The height is the last line's top plus one item, 28 + 20 = 48.
    EXPECT_EQ(result.contentSize, QSizeF(320, 48));

    // A tag wider than the field gets a line of its own, cut to the field; the input follows below.
    const TWTagFieldLayout::Result wide = layout.layout({{24}, {500}, {80}}, 320);
    EXPECT_EQ(wide.frames[1][0], QRectF(0, 28, 320, 20));
    // The input goes on its own line at 28 + 20 + 4 = 52.
    EXPECT_EQ(wide.frames[2][0], QRectF(0, 52, 320, 20));
    EXPECT_EQ(wide.numberOfRows, 2);
}

TEST_F(TagFieldTest, ReturnOrATypedCommaMakesATagAndPastedCommasStayText)
{
    QTest::keyClicks(input(), QStringLiteral("work,"));
    EXPECT_EQ(field.tags(), QStringList{QStringLiteral("work")});
    EXPECT_EQ(input()->text(), QString()); // the comma is never shown

    // The blanks around the name are trimmed, so the tag is "news".
    QTest::keyClicks(input(), QStringLiteral("  news  "));
    QTest::keyClick(input(), Qt::Key_Return);
    EXPECT_EQ(field.tags(), (QStringList{QStringLiteral("work"), QStringLiteral("news")}));
    EXPECT_EQ(delegate.added, (QStringList{QStringLiteral("work"), QStringLiteral("news")}));

    // Blanks only: nothing is added.
    QTest::keyClicks(input(), QStringLiteral("   "));
    QTest::keyClick(input(), Qt::Key_Return);
    EXPECT_EQ(field.tags().size(), 2);

    input()->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("a,b"));
    // The paste happens only once the clipboard reads back the new text.
    ASSERT_TRUE(
        testsupport::waitFor([] { return QGuiApplication::clipboard()->text() == QLatin1String("a,b"); }));
    // A pasted comma makes no tag: "a,b" stays in the input as typed.
    QTest::keySequence(input(), QKeySequence::Paste);
    EXPECT_EQ(input()->text(), QStringLiteral("a,b"));
    EXPECT_EQ(field.tags().size(), 2);

    // The same name twice is the delegate's business; this one lets it through.
    input()->clear();
    // A second "work" is accepted, because this delegate refuses only the names it lists.
    QTest::keyClicks(input(), QStringLiteral("work,"));
    EXPECT_EQ(field.tags().size(), 3);
}

TEST_F(TagFieldTest, TheDelegateCanRefuseAnAdditionAndARemoval)
{
    delegate.refusedNames = {QStringLiteral("nope")};
    QTest::keyClicks(input(), QStringLiteral("nope"));
    QTest::keyClick(input(), Qt::Key_Return);
    EXPECT_TRUE(field.tags().isEmpty());
    // A refused name is neither added nor cleared from the input.
    EXPECT_EQ(input()->text(), QStringLiteral("nope")); // the refused text stays

    field.setTags({QStringLiteral("a"), QStringLiteral("b")});
    input()->clear();
    delegate.allowRemoval = false;
    // The input is empty, so Backspace tries to remove "b" and the delegate refuses it.
    QTest::keyClick(input(), Qt::Key_Backspace);
    EXPECT_EQ(field.tags().size(), 2);
    EXPECT_TRUE(delegate.removed.isEmpty());
}

TEST_F(TagFieldTest, BackspaceInTheEmptyInputRemovesTheLastTagOnly)
{
    field.setTags({QStringLiteral("a"), QStringLiteral("b")});
    QTest::keyClicks(input(), QStringLiteral("xy"));
    // With text in the input, Backspace deletes a character: "xy" becomes "x".
    QTest::keyClick(input(), Qt::Key_Backspace);
    EXPECT_EQ(input()->text(), QStringLiteral("x")); // a character, never a tag
    EXPECT_EQ(field.tags().size(), 2);

    // The first press deletes the remaining "x". The second finds the input empty and removes the
    // last tag, "b".
    QTest::keyClick(input(), Qt::Key_Backspace);
    QTest::keyClick(input(), Qt::Key_Backspace);
    EXPECT_EQ(field.tags(), QStringList{QStringLiteral("a")});
    EXPECT_EQ(delegate.removed, QStringList{QStringLiteral("b")});

    QTest::keyClick(input(), Qt::Key_Backspace);
    QTest::keyClick(input(), Qt::Key_Backspace); // no tag left: nothing happens
    EXPECT_TRUE(field.tags().isEmpty());
    // On an empty field the call does nothing and reports no removal, so the removed list stays
    // "b", "a".
    field.removeLastTag(); // also when the host asks
    EXPECT_TRUE(field.tags().isEmpty());
    EXPECT_EQ(delegate.removed, (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
}

TEST_F(TagFieldTest, ReportsTheSizeOnceWhenTheFieldWraps)
{
    // One extra line adds the spacing plus the item height to the content height.
    const qreal lineHeight = field.layout().lineSpacing + field.layout().itemHeight;
    const qreal height = field.contentSize().height();
    field.addTag(QStringLiteral("short"));
    EXPECT_TRUE(delegate.sizes.isEmpty()); // still one line

    int added = 0;
    // Long tags are added until the first size report arrives. The limit of 20 keeps the loop from
    // running forever if no report ever comes.
    while (delegate.sizes.isEmpty() && added < 20) {
        field.addTag(QStringLiteral("a longer tag %1").arg(added++));
    }
    ASSERT_EQ(delegate.sizes.size(), 1);
    // Exactly one report comes, for the step from one line to two, and it gives the old height
    // plus one line.
    EXPECT_EQ(delegate.sizes[0].height(), height + lineHeight);

    field.setTags({QStringLiteral("work"), QStringLiteral("news"), QStringLiteral("reading list")});
    field.inputTextField()->setText(QStringLiteral("trav"));
    uitest::saveScreenshot(&field, QStringLiteral("tag_field"));
}

} // namespace
