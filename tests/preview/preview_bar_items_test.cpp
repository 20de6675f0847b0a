// The preview's bar items against its page: Arrange and Send read the page, so they are enabled only
// while a loaded page is shown (after the first load, and again after a reload), while Back leaves
// at any time.
#include "PreviewScreenSupport.h"

#include <QToolButton>

using namespace previewtest;

namespace {

using PreviewBarItems = PreviewScreenTest;

TEST_F(PreviewBarItems, ArrangeAndSendWaitForThePageBackDoesNot)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("First"), QStringLiteral("Second")});
    open(session, {320, 568}, false);
    ASSERT_FALSE(m_screen->isLoaded());
    ASSERT_EQ(rightItems(), (QStringList{QStringLiteral("Arrange"), QStringLiteral("Send")}));
    const auto enabled = [&] {
        return QStringList{m_screen->arrangeButton()->isEnabled() ? QStringLiteral("arrange") : QString(),
                           m_screen->sendButton()->isEnabled() ? QStringLiteral("send") : QString(),
                           m_screen->backButton()->isEnabled() ? QStringLiteral("back") : QString()};
    };
    const QStringList whileLoading{QString(), QString(), QStringLiteral("back")};
    const QStringList loaded{QStringLiteral("arrange"), QStringLiteral("send"), QStringLiteral("back")};
    EXPECT_EQ(enabled(), whileLoading);

    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(enabled(), loaded);

    // Cancelling an arrangement shows the stored order in a new page: the same wait again.
    m_screen->arrangeClips();
    // Arranging saves first; nothing leaves while that is written.
    ASSERT_TRUE(testsupport::waitFor([&] { return m_screen->backButton()->isEnabled(); }));
    m_screen->cancelArrangeClips();
    ASSERT_FALSE(m_screen->isLoaded());
    EXPECT_EQ(enabled(), whileLoading);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(enabled(), loaded);
}

} // namespace
