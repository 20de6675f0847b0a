// The road of a user who walks the window with the keyboard, no mouse at all: Tab, Space, Enter and
// Escape over the sign-in screen and its pages, the list (a session opened and deleted with arrows,
// Return and Delete), the settings and each of their rows, the session page (typed into, tagged, its
// notebook chosen, a clip moved by Alt+Down in Arrange, sent) and the notebook picker (the whole Tab
// chain of each screen: every stop a widget shown), the "Pasteboard Found" question when the window is
// brought back from another program, also the one a start asks while the user works elsewhere, and
// the logout. Each step is saved as a screenshot
// (build/debug/screenshots/road/keyboard/NN-step.png), where the focus must show.
#include "RoadTestSupport.h"

#include <gtest/gtest.h>

#include <QDirIterator>

#include <algorithm>

namespace keyboardroad {

using namespace std::chrono_literals;
using roadtest::darkPixels;
using roadtest::isSessionCell;
using roadtest::isTitleField;
using roadtest::isWebView;
using roadtest::ofClass;
using roadtest::ofClassWithText;
using roadtest::Road;
using roadtest::sameWidget;
using roadtest::Widget;
using roadtest::withText;

const QString kSignIn = QStringLiteral("Sign in with Evernote");
// Two copies from one page: one session of two clips, whose order the keyboard changes.
const QString kFirstClip = QStringLiteral("The ferry leaves at half past nine from the north pier.");
const QString kSecondClip = QStringLiteral("Tickets are sold on board; the last boat back leaves at six.");
const QString kEdit = QStringLiteral("Typed by keys ");
const QString kTag = QStringLiteral("ferries");
// The notebook End and Return choose in the picker: the last of the account's.
const QString kLastNotebook = QStringLiteral("Work");
const QString kCopiedWhileActive = QStringLiteral("Copied while the window was in front.");
const QString kCopiedBeforeTheStart = QStringLiteral("Copied while the program was not running.");
// A session of its own above the page's: the arrows, not the first place, pick the page's.
const QString kOtherSession = QStringLiteral("A line copied from another program.");

class KeyboardRoadTest : public ::testing::Test
{
protected:
    using Step = roadtest::Step;

    std::optional<Widget> focused()
    {
        return m_road.find([](const Widget &w) { return w.focus; });
    }
    QString describeFocus()
    {
        const std::optional<Widget> focus = focused();
        return focus ? QStringLiteral("%1 \"%2\" [%3]")
                           .arg(focus->className, focus->text, focus->accessibleName)
                     : QStringLiteral("nothing");
    }
    // Presses `key` once and waits for the focus to land somewhere (the dump is a moment behind).
    std::optional<Widget> press(const QString &key)
    {
        const std::optional<Widget> before = focused();
        m_road.key(key);
        m_road.waitUntil(
            [&] {
                const std::optional<Widget> now = focused();
                return now && (!before || !sameWidget(*before, *now));
            },
            3s);
        return focused();
    }
    // Tabs until the focus is on what `test` passes; fails after `presses` keys.
    std::optional<Widget> tabTo(const roadtest::WidgetTest &test, const QString &what, int presses = 20)
    {
        for (int press = 0; press < presses; ++press) {
            const std::optional<Widget> focus = this->press(QStringLiteral("Tab"));
            if (focus && test(*focus))
                return focus;
        }
        ADD_FAILURE() << "Tab never reached " << what.toStdString() << "; the focus is on "
                      << describeFocus().toStdString() << "\n"
                      << m_road.describe().toStdString();
        return std::nullopt;
    }
    // Tabs forward and back `presses` times: every stop is a widget `inside` accepts.
    void tabStaysInside(const roadtest::WidgetTest &inside, const QString &screen, int presses)
    {
        for (const QString &key : {QStringLiteral("Tab"), QStringLiteral("shift+Tab")}) {
            for (int n = 0; n < presses; ++n) {
                const std::optional<Widget> focus = press(key);
                ASSERT_TRUE(focus) << key.toStdString() << " left no focus on " << screen.toStdString();
                EXPECT_TRUE(inside(*focus))
                    << key.toStdString() << " reached " << describeFocus().toStdString() << ", outside "
                    << screen.toStdString();
            }
        }
    }
    // The focused control shows the keyboard's place: a ring around it.
    void expectFocusMarked()
    {
        const std::optional<Widget> focus = focused();
        ASSERT_TRUE(focus);
        EXPECT_TRUE(m_road.waitUntil([&] {
            const std::optional<Widget> ring =
                m_road.find([](const Widget &w) { return w.name == QLatin1String("FocusRing"); });
            return ring && ring->rect.contains(focus->rect.center()) &&
                   ring->rect.width() > focus->rect.width();
        })) << "no mark around "
            << describeFocus().toStdString();
    }
    bool waitForCells(size_t count)
    {
        const bool reached = m_road.waitUntil([&] { return m_road.findAll(isSessionCell).size() == count; });
        EXPECT_TRUE(reached) << m_road.describe().toStdString();
        return reached;
    }
    void copyElsewhere(const QString &text)
    {
        m_road.activateOtherWindow();
        m_road.copyWithXclip(text.toUtf8(), QStringLiteral("UTF8_STRING"));
    }
    // A paragraph copied from the page in a browser, with its text and its address.
    void copyFromThePage(const QString &text)
    {
        m_road.activateOtherWindow();
        m_road.copyWithFormats({{QStringLiteral("text/html"), "<p>" + text.toUtf8() + "</p>"},
                                {QStringLiteral("text/plain"), text.toUtf8()},
                                {QStringLiteral("text/x-moz-url-priv"), m_road.pageAddress().toUtf8()}});
    }
    // The session page's bar (above the page and its header).
    bool inBar(const Widget &w) { return w.rect.top() < m_road.programWindowRect().top() + 44; }
    roadtest::WidgetTest barButton(const QString &text)
    {
        return [this, text](const Widget &w) {
            return w.text == text && w.enabled && inBar(w);
        };
    }
    bool titleEnabled()
    {
        const std::optional<Widget> title = m_road.find(isTitleField);
        return title && title->enabled;
    }
    // The sign-in the program keeps in its data folder when the desktop has no keyring.
    bool signInKept() const
    {
        QDirIterator files(m_road.dataFolder(), {QStringLiteral("evernote-credentials")}, QDir::Files,
                           QDirIterator::Subdirectories);
        return files.hasNext();
    }
    // The visible widgets now, to tell later whether a focus lies under a screen shown over them.
    std::vector<Widget> widgetsNow()
    {
        return m_road.findAll([](const Widget &) { return true; });
    }
    roadtest::WidgetTest notAmong(const std::vector<Widget> &under)
    {
        return [under](const Widget &w) {
            return std::none_of(under.begin(), under.end(),
                                [&](const Widget &u) { return sameWidget(u, w); });
        };
    }
    // The preview's page is drawn and Send is offered.
    bool previewShown()
    {
        return m_road.find(isWebView) && m_road.find(isTitleField) &&
               m_road.find([](const Widget &w) { return w.text == QLatin1String("Send") && w.enabled; });
    }
    // The fake's pages by the keyboard: Tab into the page, the user name (the field the page focuses),
    // Tab, the password and Return; then Tab to Authorize, the page's first button, and Return.
    void signInThroughThePages()
    {
        ASSERT_TRUE(m_road.waitForSettled(isWebView, QStringLiteral("the sign-in page")));
        ASSERT_TRUE(m_road.waitUntil([&] { return m_road.oauthStepSeen("oauth sign-in page"); }));
        const std::optional<Widget> focus = focused();
        if (!focus || !isWebView(*focus)) {
            ASSERT_TRUE(tabTo(isWebView, QStringLiteral("the sign-in page")));
        }
        m_road.type(QStringLiteral("ada"));
        m_road.key(QStringLiteral("Tab"));
        m_road.type(QString::fromStdString(m_road.service().account()->password));
        m_road.key(QStringLiteral("Return"));
        ASSERT_TRUE(m_road.waitUntil([&] { return m_road.oauthStepSeen("oauth signed in"); }))
            << m_road.describe().toStdString();
        m_road.screenshot(QStringLiteral("sign-in-authorize-page"));
        m_road.key(QStringLiteral("Tab"));
        m_road.key(QStringLiteral("Return"));
        ASSERT_TRUE(m_road.waitUntil([&] { return m_road.oauthStepSeen("oauth access-token"); }))
            << m_road.describe().toStdString();
    }
    void quit()
    {
        m_sessionsAtQuit = m_road.findAll(isSessionCell).size();
        roadtest::closeAndExpectACleanEnd(m_road);
    }
    // The open question is a window of its own stacked above the program's window, and over it.
    void expectQuestionOverItsWindow()
    {
        m_road.waitUntil([] { return false; }, 1s);
        const QStringList ids = m_road.programWindowIds();
        const QStringList stacking = m_road.stackingOrder();
        const QString window = ids.value(0);
        const QStringList others = ids.mid(1);
        const QString where = ids.join(' ') + QStringLiteral(" stacked ") + stacking.join(' ');
        ASSERT_TRUE(stacking.contains(window)) << where.toStdString();
        bool questionStacked = false;
        for (const QString &other : others) {
            if (!stacking.contains(other))
                continue;
            questionStacked = true;
            EXPECT_GT(stacking.indexOf(other), stacking.indexOf(window)) << where.toStdString();
        }
        EXPECT_TRUE(questionStacked) << where.toStdString();
        const std::optional<Widget> question = m_road.find(ofClass(QStringLiteral("QMessageBox")));
        const std::optional<Widget> main = m_road.find(ofClass(QStringLiteral("TWMainWindow")));
        ASSERT_TRUE(question && main) << m_road.describe().toStdString();
        EXPECT_TRUE(main->rect.contains(question->rect.center()))
            << "the question at " << question->rect.x() << "," << question->rect.y() << ", its window at "
            << main->rect.x() << "," << main->rect.y();
    }
    // Tabs to the question's Clip and presses Space: the question goes.
    void answerClip()
    {
        ASSERT_TRUE(m_road.waitForSettled(ofClassWithText(QStringLiteral("QPushButton"), QStringLiteral("Clip")),
                                          QStringLiteral("Clip")));
        // The box's button row reports the focus too: the button itself is looked for.
        const auto clipFocused = [&] {
            return m_road
                .find([](const Widget &w) {
                    return w.focus && w.className == QLatin1String("QPushButton") && w.text == QLatin1String("Clip");
                })
                .has_value();
        };
        m_road.waitUntil(clipFocused, 2s);
        for (int press = 0; press < 4 && !clipFocused(); ++press) {
            m_road.key(QStringLiteral("Tab"));
            m_road.waitUntil(clipFocused, 3s);
        }
        ASSERT_TRUE(clipFocused()) << "Tab never reached Clip\n" << m_road.dump().toStdString();
        m_road.key(QStringLiteral("space"));
        EXPECT_TRUE(m_road.waitUntil([&] {
            return !m_road.find(withText(QStringLiteral("Pasteboard Found")));
        })) << m_road.describe().toStdString();
    }

    // Every row of the settings, reached by Tab and opened by Return or Space; the sounds list and the
    // notebook picker are chosen with the arrows and Return; each screen is left by the keyboard.
    void openEverySettingsRow()
    {
        const auto row = [](const QString &caption) {
            return [caption](const Widget &w) {
                return w.className == QLatin1String("TWSettingsCell") && w.accessibleName == caption;
            };
        };
        const auto item = [](const QString &text) {
            return [text](const Widget &w) { return w.className == QLatin1String("item") && w.text == text; };
        };
        const auto settingsShown = [&] { return m_road.find(withText(QStringLiteral("Logout"))).has_value(); };
        const auto backByKeyboard = [&] {
            ASSERT_TRUE(tabTo([](const Widget &w) { return w.text.startsWith(QChar(0x2039)); },
                              QStringLiteral("the back button")));
            m_road.key(QStringLiteral("space"));
            ASSERT_TRUE(m_road.waitUntil(settingsShown)) << m_road.describe().toStdString();
        };

        ASSERT_TRUE(tabTo(row(QStringLiteral("Default Notebook")), QStringLiteral("the notebook row")));
        m_road.key(QStringLiteral("Return"));
        ASSERT_TRUE(m_road.waitForSettled(item(QStringLiteral("Work")), QStringLiteral("the notebooks")));
        ASSERT_NO_FATAL_FAILURE(walkTabChain(QStringLiteral("the default notebook's picker")));
        // The picker's list has the keyboard: End and Return choose the last notebook (the picker stays
        // open), Home and Return the first again, the account's default the later steps expect.
        ASSERT_TRUE(tabTo(ofClass(QStringLiteral("QTreeView")), QStringLiteral("the notebooks")));
        const auto chosen = [&](const QString &name) {
            return m_road.waitUntil([&] {
                return m_road.find([&](const Widget &w) { return w.className == QLatin1String("QLabel") && w.text == name; })
                    .has_value();
            });
        };
        m_road.key(QStringLiteral("End"));
        m_road.key(QStringLiteral("Return"));
        EXPECT_TRUE(chosen(QStringLiteral("Work"))) << m_road.describe().toStdString();
        m_road.screenshot(QStringLiteral("settings-notebook-chosen"));
        m_road.key(QStringLiteral("Home"));
        m_road.key(QStringLiteral("Return"));
        EXPECT_TRUE(chosen(QStringLiteral("Inbox"))) << m_road.describe().toStdString();
        m_road.key(QStringLiteral("Escape"));
        ASSERT_TRUE(m_road.waitUntil(settingsShown)) << m_road.describe().toStdString();

        ASSERT_TRUE(tabTo(row(QStringLiteral("Sounds")), QStringLiteral("the sounds row")));
        m_road.key(QStringLiteral("space"));
        ASSERT_TRUE(m_road.waitForSettled(ofClassWithText(QStringLiteral("QLabel"), QStringLiteral("Play All")),
                                          QStringLiteral("the sounds")));
        ASSERT_NO_FATAL_FAILURE(walkTabChain(QStringLiteral("the sounds")));
        ASSERT_TRUE(tabTo(ofClass(QStringLiteral("QListWidget")), QStringLiteral("the sounds list")));
        // From the ticked Notifications Only, Down and Return choose None.
        m_road.key(QStringLiteral("Down"));
        m_road.key(QStringLiteral("Return"));
        m_road.screenshot(QStringLiteral("settings-sound-chosen"));
        ASSERT_NO_FATAL_FAILURE(backByKeyboard());
        EXPECT_TRUE(m_road.waitUntil([&] {
            return m_road.find([](const Widget &w) {
                return w.className != QLatin1String("item") && w.text == QLatin1String("None");
            }).has_value();
        })) << m_road.describe().toStdString();

        // No mail program on this machine and no address set: said at once, and Escape closes it.
        for (const QString &caption : {QStringLiteral("Help & Support"), QStringLiteral("Send Feedback")}) {
            ASSERT_TRUE(tabTo(row(caption), caption));
            m_road.key(QStringLiteral("Return"));
            ASSERT_TRUE(m_road.waitForSettled(withText(QStringLiteral("Cannot Send Mail")), QStringLiteral("the alert")));
            m_road.screenshot(QStringLiteral("settings-no-mail-program"));
            m_road.key(QStringLiteral("Escape"));
            EXPECT_TRUE(m_road.waitUntil([&] { return !m_road.find(withText(QStringLiteral("Cannot Send Mail"))); }))
                << m_road.describe().toStdString();
        }

        ASSERT_TRUE(tabTo(row(QStringLiteral("Statistics")), QStringLiteral("the statistics row")));
        m_road.key(QStringLiteral("Return"));
        ASSERT_TRUE(m_road.waitForSettled(ofClass(QStringLiteral("TWCircleView")), QStringLiteral("the statistics")));
        m_road.screenshot(QStringLiteral("settings-statistics"));
        ASSERT_NO_FATAL_FAILURE(walkTabChain(QStringLiteral("the statistics")));
        ASSERT_NO_FATAL_FAILURE(backByKeyboard());

        ASSERT_TRUE(tabTo(row(QStringLiteral("Acknowledgements")), QStringLiteral("the acknowledgements row")));
        m_road.key(QStringLiteral("space"));
        ASSERT_TRUE(m_road.waitForSettled(isWebView, QStringLiteral("the acknowledgements")));
        m_road.screenshot(QStringLiteral("settings-acknowledgements"));
        ASSERT_NO_FATAL_FAILURE(walkTabChain(QStringLiteral("the acknowledgements")));
        ASSERT_NO_FATAL_FAILURE(backByKeyboard());
    }

    // Tabs once around the window's whole chain (at most `presses` keys): every stop must be a
    // widget the user sees, shown and not lying under another.
    void walkTabChain(const QString &screen, int presses = 30)
    {
        std::optional<Widget> first;
        bool leftFirst = false;
        for (int n = 0; n < presses; ++n) {
            const std::optional<Widget> focus = press(QStringLiteral("Tab"));
            ASSERT_TRUE(focus) << "Tab gave the focus to a widget not shown, on " << screen.toStdString()
                               << "\n"
                               << m_road.describe().toStdString();
            EXPECT_TRUE(focus->exposed) << "Tab reached " << describeFocus().toStdString()
                                        << ", under another widget, on " << screen.toStdString();
            if (!first) {
                first = focus;
            } else if (!sameWidget(*first, *focus)) {
                leftFirst = true;
            } else if (leftFirst || !isWebView(*focus)) {
                // Around once; a screen of one stop comes back to it at once (a page has stops of its
                // own inside, which the dump does not tell apart).
                return;
            }
        }
        ADD_FAILURE() << "Tab did not come around the chain of " << screen.toStdString() << " in " << presses
                      << " presses: its stops after the last were not checked";
    }
    // The open question's Tab chain: once around its buttons, each shown, and nothing else. (The box's
    // button row reports the focus too: the button itself is looked for.)
    void walkQuestionButtons(const QString &title)
    {
        // The dump lists a window's widgets after it: the question's run from its box to the next
        // window. A box with a parent window is listed twice (as a window and as a child): once counts.
        const auto questionButtons = [&] {
            std::vector<Widget> buttons;
            bool inBox = false;
            for (const Widget &w : m_road.widgets()) {
                if (w.isWindow)
                    inBox = w.className == QLatin1String("QMessageBox");
                else if (inBox && w.className == QLatin1String("QPushButton") &&
                         std::none_of(buttons.begin(), buttons.end(),
                                      [&](const Widget &b) { return sameWidget(b, w); }))
                    buttons.push_back(w);
            }
            return buttons;
        };
        const size_t buttons = questionButtons().size();
        ASSERT_GE(buttons, 2u) << title.toStdString() << "\n" << m_road.describe().toStdString();
        const auto focusedButton = [&]() -> std::optional<Widget> {
            for (const Widget &w : questionButtons()) {
                if (w.focus)
                    return w;
            }
            return std::nullopt;
        };
        ASSERT_TRUE(m_road.waitUntil([&] { return focusedButton().has_value(); }, 5s))
            << "no button of " << title.toStdString() << " has the focus: " << describeFocus().toStdString();
        const Widget start = *focusedButton();
        std::vector<QString> stops;
        for (size_t n = 0; n < buttons; ++n) {
            const std::optional<Widget> before = focusedButton();
            m_road.key(QStringLiteral("Tab"));
            ASSERT_TRUE(m_road.waitUntil(
                [&] {
                    const std::optional<Widget> now = focusedButton();
                    return now && before && !sameWidget(*before, *now);
                },
                5s))
                << "Tab on " << title.toStdString() << " reached " << describeFocus().toStdString();
            const Widget now = *focusedButton();
            EXPECT_TRUE(now.exposed) << now.text.toStdString() << " of " << title.toStdString();
            stops.push_back(now.text);
        }
        EXPECT_TRUE(sameWidget(start, *focusedButton())) << "Tab did not come around " << title.toStdString();
        std::sort(stops.begin(), stops.end());
        EXPECT_EQ(std::unique(stops.begin(), stops.end()) - stops.begin(), qsizetype(buttons))
            << title.toStdString();
    }
    // Opens the one session shown from the keyboard: Tab to the list, the arrows move a mark over
    // the sessions, Return opens the marked one.
    void openWithTheKeyboard()
    {
        ASSERT_TRUE(tabTo(ofClass(QStringLiteral("TWCollectionView")), QStringLiteral("the list")));
        // Reached by Tab, the list shows at once which session the keyboard is on.
        ASSERT_TRUE(m_road.waitFor([](const Widget &w) { return w.name == QLatin1String("CurrentItemMark"); },
                                   QStringLiteral("the mark of the current session, after Tab"), 10s));
        // The page's session is the second: Home, then Down onto it.
        m_road.key(QStringLiteral("End"));
        m_road.key(QStringLiteral("Home"));
        ASSERT_NO_FATAL_FAILURE(expectMarkOn(kOtherSession));
        m_road.key(QStringLiteral("Down"));
        ASSERT_NO_FATAL_FAILURE(expectMarkOn(kFirstClip));
        m_road.key(QStringLiteral("Return"));
    }
    // The keyboard's mark lies on the session that shows `text`.
    void expectMarkOn(const QString &text)
    {
        EXPECT_TRUE(m_road.waitUntil(
            [&] {
                const std::optional<Widget> mark =
                    m_road.find([](const Widget &w) { return w.name == QLatin1String("CurrentItemMark"); });
                const std::optional<Widget> cell = m_road.cellShowing(text);
                return mark && cell && cell->rect == mark->rect;
            },
            10s))
            << "the mark is not on the session of \"" << text.toStdString() << "\"\n"
            << m_road.describe().toStdString();
    }
    // Delete on the marked session (the second, reached by Down) asks first: Escape keeps it,
    // Return on the question deletes that one only.
    void deleteWithTheKeyboard()
    {
        const size_t before = m_road.findAll(isSessionCell).size();
        ASSERT_GT(before, 0u);
        ASSERT_TRUE(tabTo(ofClass(QStringLiteral("TWCollectionView")), QStringLiteral("the list")));
        // A first key only shows which session the keyboard is on.
        m_road.key(QStringLiteral("Home"));
        ASSERT_TRUE(m_road.waitFor([](const Widget &w) { return w.name == QLatin1String("CurrentItemMark"); },
                                   QStringLiteral("the mark of the current session"), 10s));
        m_road.key(QStringLiteral("Down"));
        ASSERT_NO_FATAL_FAILURE(expectMarkOn(kCopiedWhileActive));
        const auto question = withText(QStringLiteral("Delete Session?"));
        m_road.key(QStringLiteral("Delete"));
        ASSERT_TRUE(m_road.waitForSettled(question, QStringLiteral("the question")));
        ASSERT_NO_FATAL_FAILURE(walkQuestionButtons(QStringLiteral("Delete Session?")));
        m_road.key(QStringLiteral("Escape"));
        ASSERT_TRUE(m_road.waitUntil([&] { return !m_road.find(question); }))
            << m_road.describe().toStdString();
        m_road.waitUntil([] { return false; }, 1s);
        EXPECT_EQ(m_road.findAll(isSessionCell).size(), before);
        m_road.key(QStringLiteral("Delete"));
        ASSERT_TRUE(m_road.waitFor(question, QStringLiteral("the question")));
        m_road.key(QStringLiteral("Return"));
        EXPECT_TRUE(m_road.waitUntil([&] { return m_road.findAll(isSessionCell).size() == before - 1; }))
            << m_road.describe().toStdString();
        EXPECT_FALSE(m_road.cellShowing(kCopiedWhileActive)) << m_road.describe().toStdString();
        EXPECT_TRUE(m_road.cellShowing(kCopiedBeforeTheStart) && m_road.cellShowing(kOtherSession))
            << m_road.describe().toStdString();
    }
    Road m_road{QStringLiteral("keyboard")};
    std::vector<Widget> m_list;
    size_t m_sessionsAtQuit = 0;
};

TEST_F(KeyboardRoadTest, aUserWalksTheWindowWithTheKeyboard)
{
    const auto isSignIn = [](const Widget &w) { return w.text == kSignIn && w.enabled; };
    const std::vector<Step> steps = {
        {"signed-out",
         [&] {
             m_road.startProgram();
             ASSERT_TRUE(m_road.waitForSettled(isSignIn, QStringLiteral("the sign-in button")));
             m_road.activateProgram();
         }},
        {"sign-in-focused",
         [&] {
             // The list under the sign-in screen is never reached: its button is the only stop.
             // Two presses each way: a second stop anywhere in the chain would be met on the first.
             tabStaysInside(isSignIn, QStringLiteral("the sign-in screen"), 2);
         }},
        {"sign-in-pages-by-space",
         [&] {
             m_road.key(QStringLiteral("space"));
             ASSERT_TRUE(m_road.waitForSettled(isWebView, QStringLiteral("the sign-in pages")));
             ASSERT_TRUE(m_road.waitUntil([&] { return m_road.oauthStepSeen("oauth sign-in page"); }));
         }},
        {"sign-in-cancelled-by-escape",
         [&] {
             m_road.key(QStringLiteral("Escape"));
             EXPECT_TRUE(m_road.waitUntil([&] { return !m_road.find(isWebView); }))
                 << m_road.describe().toStdString();
             EXPECT_TRUE(m_road.waitForSettled(isSignIn, QStringLiteral("the sign-in button")));
             // A cancelled sign-in says nothing.
             m_road.waitUntil([] { return false; }, 1s);
             EXPECT_FALSE(m_road.find(ofClass(QStringLiteral("QMessageBox"))));
         }},
        {"sign-in-pages-by-enter",
         [&] {
             ASSERT_TRUE(tabTo(isSignIn, QStringLiteral("the sign-in button")));
             m_road.key(QStringLiteral("Return"));
             ASSERT_NO_FATAL_FAILURE(signInThroughThePages());
             EXPECT_TRUE(m_road.waitUntil([&] { return signInKept(); })) << "no sign-in kept";
             ASSERT_TRUE(m_road.waitForSettled(
                 [](const Widget &w) { return w.accessibleName == QLatin1String("Modes"); },
                 QStringLiteral("the sessions screen")));
             // The list lies under the sign-in screen all along: the screen's going is waited for.
             EXPECT_TRUE(m_road.waitUntil([&] {
                 return !m_road.find(withText(kSignIn)) && !m_road.find(isWebView);
             })) << m_road.describe().toStdString();
         }},
        {"list-focused",
         [&] {
             copyFromThePage(kFirstClip);
             ASSERT_TRUE(waitForCells(1));
             ASSERT_TRUE(m_road.waitUntil([&] { return m_road.cellShowing(kFirstClip).has_value(); }))
                 << m_road.describe().toStdString();
             // The second copy from the page joins its session: two clips to arrange.
             copyFromThePage(kSecondClip);
             ASSERT_TRUE(m_road.waitUntil([&] {
                 return m_road.find([](const Widget &w) {
                     return w.className == QLatin1String("QLabel") && w.text == QLatin1String("2");
                 }).has_value();
             })) << m_road.describe().toStdString();
             EXPECT_EQ(m_road.findAll(isSessionCell).size(), 1u);
             copyElsewhere(kOtherSession);
             ASSERT_TRUE(waitForCells(2));
             m_road.activateProgram();
             ASSERT_TRUE(tabTo([](const Widget &w) { return w.accessibleName == QLatin1String("Settings"); },
                               QStringLiteral("the settings button")));
             expectFocusMarked();
             m_list = widgetsNow();
         }},
        {"tab-chain-of-the-list",
         [&] {
             ASSERT_NO_FATAL_FAILURE(walkTabChain(QStringLiteral("the list")));
             ASSERT_TRUE(tabTo([](const Widget &w) { return w.accessibleName == QLatin1String("Settings"); },
                               QStringLiteral("the settings button")));
         }},
        {"tiles-by-keyboard",
         [&] {
             // The list's other look, chosen and left by Tab and Space, its Tab chain walked.
             const auto named = [](const QString &name) {
                 return [name](const Widget &w) { return w.accessibleName == name; };
             };
             const int window = m_road.programWindowRect().width();
             const auto cellsNarrowerThan = [&](int width) {
                 const std::vector<Widget> cells = m_road.findAll(isSessionCell);
                 return !cells.empty() && std::all_of(cells.begin(), cells.end(), [&](const Widget &w) {
                     return w.rect.width() < width;
                 });
             };
             // The two looks are one stop, the chosen one; the arrows move between them and choose.
             ASSERT_TRUE(tabTo(named(QStringLiteral("List")), QStringLiteral("the list button")));
             m_road.key(QStringLiteral("Right"));
             ASSERT_TRUE(m_road.waitUntil([&] {
                 const std::optional<Widget> focus = focused();
                 return focus && focus->accessibleName == QLatin1String("Tiles") &&
                        cellsNarrowerThan(window * 2 / 3);
             })) << describeFocus().toStdString() << "\n" << m_road.describe().toStdString();
             m_road.screenshot(QStringLiteral("tiles"));
             ASSERT_NO_FATAL_FAILURE(walkTabChain(QStringLiteral("the tiles")));
             ASSERT_TRUE(tabTo(named(QStringLiteral("Tiles")), QStringLiteral("the tiles button")));
             m_road.key(QStringLiteral("Left"));
             ASSERT_TRUE(m_road.waitUntil([&] { return !cellsNarrowerThan(window * 3 / 4); }))
                 << m_road.describe().toStdString();
             ASSERT_TRUE(tabTo(named(QStringLiteral("Settings")), QStringLiteral("the settings button")));
         }},
        {"settings-by-space",
         [&] {
             m_road.key(QStringLiteral("space"));
             ASSERT_TRUE(
                 m_road.waitForSettled(withText(QStringLiteral("Logout")), QStringLiteral("the settings")));
             // Tab walks the settings only, never the list under them.
             ASSERT_NO_FATAL_FAILURE(tabStaysInside(notAmong(m_list), QStringLiteral("the settings"), 6));
             expectFocusMarked();
         }},
        {"tab-chain-of-the-settings", [&] { walkTabChain(QStringLiteral("the settings")); }},
        {"settings-rows-by-keyboard", [&] { ASSERT_NO_FATAL_FAILURE(openEverySettingsRow()); }},
        {"settings-closed-by-escape",
         [&] {
             m_road.key(QStringLiteral("Escape"));
             EXPECT_TRUE(m_road.waitUntil([&] { return !m_road.find(withText(QStringLiteral("Logout"))); }))
                 << m_road.describe().toStdString();
             EXPECT_TRUE(
                 m_road.find([](const Widget &w) { return w.accessibleName == QLatin1String("Modes"); }));
         }},
        {"preview",
         [&] {
             ASSERT_TRUE(m_road.waitForSettled(isSessionCell, QStringLiteral("the session")));
             ASSERT_NO_FATAL_FAILURE(openWithTheKeyboard());
             ASSERT_TRUE(m_road.waitUntil([&] { return previewShown(); })) << m_road.describe().toStdString();
             m_road.waitForSettled(isTitleField, QStringLiteral("the title field"));
             // The page opens with the focus on nothing unseen.
             const std::optional<Widget> focus = focused();
             EXPECT_TRUE(!focus || focus->exposed) << describeFocus().toStdString();
             // Escape on the session page changes nothing.
             m_road.key(QStringLiteral("Escape"));
             m_road.waitUntil([] { return false; }, 1s);
             EXPECT_TRUE(previewShown()) << m_road.describe().toStdString();
         }},
        {"tab-chain-of-the-session-page", [&] { walkTabChain(QStringLiteral("the session page")); }},
        {"edited-by-keyboard",
         [&] {
             // Tab into the page puts the caret in its first clip; the text typed is in the note sent.
             ASSERT_TRUE(tabTo(isWebView, QStringLiteral("the page")));
             m_road.type(kEdit);
         }},
        {"tagged-by-keyboard",
         [&] {
             // The field hands its focus to its input: either is the stop.
             const roadtest::WidgetTest input =
                 roadtest::tagInputIn(m_road.find(ofClass(QStringLiteral("TWTagField"))));
             ASSERT_TRUE(tabTo([&](const Widget &w) { return w.className == QLatin1String("TWTagField") || input(w); },
                               QStringLiteral("the tag field")));
             m_road.type(kTag);
             m_road.key(QStringLiteral("Return"));
             EXPECT_TRUE(m_road.waitUntil([&] { return m_road.showsTag(kTag); })) << m_road.describe().toStdString();
         }},
        {"notebook-button-focused",
         [&] {
             ASSERT_TRUE(tabTo(
                 [](const Widget &w) {
                     return w.className == QLatin1String("QPushButton") &&
                            (w.text == QLatin1String("Notebook") || w.text == QLatin1String("Inbox"));
                 },
                 QStringLiteral("the notebook button")));
             // The bar above shows the top screen's buttons: the picker's Back takes the preview's place.
             const int barBottom = m_road.programWindowRect().top() + 44;
             m_list.clear();
             for (const Widget &w : widgetsNow()) {
                 if (w.rect.top() >= barBottom)
                     m_list.push_back(w);
             }
         }},
        {"picker-by-enter",
         [&] {
             m_road.key(QStringLiteral("Return"));
             ASSERT_TRUE(m_road.waitForSettled(
                 [](const Widget &w) {
                     return w.className == QLatin1String("item") && w.text == QLatin1String("Work");
                 },
                 QStringLiteral("the notebooks")));
             ASSERT_NO_FATAL_FAILURE(tabStaysInside(notAmong(m_list), QStringLiteral("the picker"), 4));
         }},
        {"tab-chain-of-the-picker", [&] { walkTabChain(QStringLiteral("the picker")); }},
        {"notebook-chosen-by-arrows",
         [&] {
             ASSERT_TRUE(tabTo(ofClass(QStringLiteral("QTreeView")), QStringLiteral("the notebooks")));
             m_road.key(QStringLiteral("End"));
             m_road.key(QStringLiteral("Return"));
             EXPECT_TRUE(m_road.waitUntil([&] {
                 return m_road.find([](const Widget &w) {
                     return w.text == kLastNotebook && w.className != QLatin1String("item");
                 }).has_value();
             })) << m_road.describe().toStdString();
         }},
        {"picker-closed-by-escape",
         [&] {
             m_road.key(QStringLiteral("Escape"));
             EXPECT_TRUE(m_road.waitUntil([&] {
                 return previewShown() && !m_road.find(ofClass(QStringLiteral("item"))) &&
                        m_road.find(ofClassWithText(QStringLiteral("QPushButton"), kLastNotebook));
             })) << m_road.describe().toStdString();
         }},
        {"arranging-by-keyboard",
         [&] {
             ASSERT_TRUE(tabTo(barButton(QStringLiteral("Arrange")), QStringLiteral("Arrange")));
             m_road.key(QStringLiteral("space"));
             ASSERT_TRUE(m_road.waitUntil([&] {
                 return m_road.find(barButton(QStringLiteral("Done"))) && !titleEnabled();
             })) << m_road.describe().toStdString();
         }},
        {"tab-chain-while-arranging", [&] { walkTabChain(QStringLiteral("the page being arranged")); }},
        {"clip-moved-by-alt-down",
         [&] {
             // Entered by Tab from the bar, the page puts the focus on its first clip; Alt+Down moves it
             // below the second.
             ASSERT_TRUE(tabTo(barButton(QStringLiteral("Done")), QStringLiteral("Done")));
             ASSERT_TRUE(tabTo(isWebView, QStringLiteral("the page")));
             m_road.key(QStringLiteral("alt+Down"));
             m_road.screenshot(QStringLiteral("clip-moved"));
             ASSERT_TRUE(tabTo(barButton(QStringLiteral("Done")), QStringLiteral("Done")));
             m_road.key(QStringLiteral("space"));
             EXPECT_TRUE(m_road.waitUntil([&] { return previewShown() && titleEnabled(); }))
                 << m_road.describe().toStdString();
         }},
        {"sent-by-keyboard",
         [&] {
             // A copy made while the window is in front is not taken: the list asks about it.
             m_road.copyWithXclip(kCopiedWhileActive.toUtf8(), QStringLiteral("UTF8_STRING"));
             ASSERT_TRUE(tabTo(barButton(QStringLiteral("Send")), QStringLiteral("Send")));
             m_road.key(QStringLiteral("space"));
             ASSERT_TRUE(m_road.waitUntil([&] { return !m_road.service().receivedNotes().empty(); }))
                 << m_road.describe().toStdString() << m_road.programOutput().toStdString();
             const std::vector<evernote::edam::Note> notes = m_road.service().receivedNotes();
             ASSERT_EQ(notes.size(), 1u);
             const fakeevernote::Account account = *m_road.service().account();
             const auto *notebook = roadtest::notebookNamed(account, kLastNotebook);
             ASSERT_TRUE(notebook);
             EXPECT_EQ(notes.front().notebookGuid, notebook->guid);
             EXPECT_TRUE(roadtest::noteTags(account, notes.front()).contains(kTag));
             // The clips in the order Alt+Down left them, the text typed before the moved one.
             const QString content = QString::fromStdString(notes.front().content);
             const qsizetype first = content.indexOf(kFirstClip);
             const qsizetype second = content.indexOf(kSecondClip);
             const qsizetype edit = content.indexOf(kEdit.trimmed());
             EXPECT_TRUE(first >= 0 && second >= 0 && edit >= 0) << notes.front().content;
             EXPECT_LT(second, first) << "the clips were sent in their first order: " << notes.front().content;
             EXPECT_LT(second, edit) << notes.front().content;
             EXPECT_TRUE(m_road.waitUntil([&] { return !m_road.find(isWebView); }))
                 << m_road.describe().toStdString();
             EXPECT_TRUE(m_road.waitFor(withText(QStringLiteral("Pasteboard Found")),
                                        QStringLiteral("the question")));
         }},
        {"question-over-the-window-brought-back",
         [&] {
             // Brought back as from the taskbar or Alt-Tab: the question stays above its window.
             m_road.activateOtherWindow();
             m_road.activateProgram();
             ASSERT_NO_FATAL_FAILURE(expectQuestionOverItsWindow());
             ASSERT_NO_FATAL_FAILURE(answerClip());
             // The copy is clipped, a session of its own where the sent one was.
             EXPECT_TRUE(m_road.waitUntil([&] {
                 return m_road.findAll(isSessionCell).size() == 2 && m_road.cellShowing(kCopiedWhileActive) &&
                        m_road.cellShowing(kOtherSession);
             })) << m_road.describe().toStdString();
         }},
        {"question-at-start-over-the-window-brought-back",
         [&] {
             // A copy made while the program is not running asks at its next start; the user works in
             // the other program meanwhile and comes back to the window.
             quit();
             copyElsewhere(kCopiedBeforeTheStart);
             m_road.startProgram();
             ASSERT_TRUE(m_road.waitFor(withText(QStringLiteral("Pasteboard Found")),
                                        QStringLiteral("the question")));
             m_road.waitForSettled(ofClass(QStringLiteral("QMessageBox")), QStringLiteral("the question"));
             m_road.activateOtherWindow();
             m_road.activateProgram();
             ASSERT_NO_FATAL_FAILURE(expectQuestionOverItsWindow());
         }},
        {"question-at-start-answered",
         [&] {
             ASSERT_NO_FATAL_FAILURE(walkQuestionButtons(QStringLiteral("Pasteboard Found")));
             ASSERT_NO_FATAL_FAILURE(answerClip());
             // Clipped once, whether the question or the watcher took it.
             EXPECT_TRUE(m_road.waitUntil([&] {
                 return m_road.find([](const Widget &w) { return w.text.contains(kCopiedBeforeTheStart); })
                     .has_value();
             })) << m_road.describe().toStdString();
             m_road.waitUntil([] { return false; }, 2s);
             EXPECT_EQ(m_road.findAll(isSessionCell).size(), m_sessionsAtQuit + 1)
                 << m_road.describe().toStdString();
         }},
        {"session-deleted-by-key-with-a-question", [&] { deleteWithTheKeyboard(); }},
        {"logged-out-by-keyboard",
         [&] {
             ASSERT_TRUE(tabTo([](const Widget &w) { return w.accessibleName == QLatin1String("Settings"); },
                               QStringLiteral("the settings button")));
             m_road.key(QStringLiteral("space"));
             ASSERT_TRUE(m_road.waitForSettled(ofClassWithText(QStringLiteral("QPushButton"), QStringLiteral("Logout")),
                                               QStringLiteral("the settings")));
             ASSERT_TRUE(tabTo(ofClassWithText(QStringLiteral("QPushButton"), QStringLiteral("Logout")),
                               QStringLiteral("Logout")));
             m_road.key(QStringLiteral("space"));
             ASSERT_TRUE(m_road.waitForSettled(isSignIn, QStringLiteral("the sign-in screen")));
             EXPECT_FALSE(m_road.find(withText(QStringLiteral("Logout"))));
             EXPECT_TRUE(m_road.waitUntil([&] { return !signInKept(); })) << "the sign-in is still kept";
             // Signed out, the sign-in button is again the screen's only stop.
             tabStaysInside(isSignIn, QStringLiteral("the sign-in screen after the logout"), 1);
         }},
        {"closed",
         [&] {
             quit();
             EXPECT_EQ(m_road.mouseEvents(), 0) << "the keyboard road used the mouse";
         }},
    };

    roadtest::walk(m_road, steps);
}

} // namespace keyboardroad
