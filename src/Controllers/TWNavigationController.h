// A navigation stack: screens pushed on top of each other, the top one shown under a bar with its
// title, its left items (or a back button) and its right items.
//
// Around every change of the top screen the stack emits willShowViewController (the hook a screen
// uses to adjust itself before it is seen again) and calls the appearance hooks of the screens
// that leave and arrive. Changes are immediate on the desktop: `animated` is passed on to the hooks
// but no transition runs. The stack owns its screens; a popped screen is deleted later.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QToolButton;
class TWNavigationBar;
class TWViewController;

class TWNavigationController : public QWidget
{
    Q_OBJECT
public:
    explicit TWNavigationController(TWViewController *rootViewController, QWidget *parent = nullptr);
    ~TWNavigationController() override;

    void pushViewController(TWViewController *viewController, bool animated);
    // Pops the top screen unless it is the root; answers the popped screen (deleted later) or null.
    TWViewController *popViewControllerAnimated(bool animated);
    // Takes `viewController` off the stack with every screen above it (each deleted later) and shows
    // the one below: a screen that leaves takes itself away, whatever covers it. Answers false, and
    // changes nothing, when it is not on the stack or is the root.
    bool popViewController(TWViewController *viewController, bool animated);

    TWViewController *topViewController() const;
    QList<TWViewController *> viewControllers() const;

    TWNavigationBar *navigationBar() const { return m_bar; }

signals:
    void willShowViewController(TWViewController *viewController, bool animated);
    void didShowViewController(TWViewController *viewController, bool animated);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void transition(TWViewController *arriving, TWViewController *leaving, bool animated);
    void updateBar();

    QList<QPointer<TWViewController>> m_stack;
    TWNavigationBar *m_bar = nullptr;
    QStackedWidget *m_stackedWidget = nullptr;
    bool m_appeared = false;
};

// The bar over the stack: left items or the back button, the title, right items.
class TWNavigationBar : public QWidget
{
    Q_OBJECT
public:
    explicit TWNavigationBar(QWidget *parent = nullptr);

    // Shows the navigation item of `viewController`, giving the previous one's items back to their
    // screen. `backTitle` is the title of the screen below (empty: "Back"); no back button when the
    // screen is the root.
    void showItemsOf(TWViewController *viewController, bool isRoot, const QString &backTitle);

    QLabel *titleLabel() const { return m_title; }
    QToolButton *backButton() const { return m_back; }

    // A text item in the bar's look (the back button's font, the tint colour): the screens' own
    // items are made with it, so every item of the bar reads alike.
    static QToolButton *textButton(const QString &text, QWidget *parent = nullptr);

signals:
    void backRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void returnItems();

    QWidget *m_left = nullptr;
    QWidget *m_right = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_back = nullptr;
    QPointer<TWViewController> m_shown;
    QList<QPointer<QWidget>> m_heldItems;
};
