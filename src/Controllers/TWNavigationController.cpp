/*
 * Keeps the stack as a list of guarded pointers alongside a QStackedWidget holding the same
 * screens, and shows the last list entry. Every push and pop goes through transition, which emits
 * willShowViewController and didShowViewController; it calls the appearance hooks only while
 * m_appeared holds (set in showEvent, cleared in hideEvent). updateBar refills the bar after each
 * change and whenever a stacked screen emits navigationItemChanged. TWNavigationBar borrows the
 * top screen's bar items and hands them back to that screen when another is shown.
 */
#include "Controllers/TWNavigationController.h"

#include "Controllers/TWViewController.h"
#include "Views/TWFonts.h"
#include "Views/TWTheme.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The bar's fixed height, and the margin used at its sides and between its three columns.
constexpr int kBarHeight = 44;
constexpr int kBarMargin = 8;

} // namespace

TWNavigationController::TWNavigationController(TWViewController *rootViewController, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new TWNavigationBar(this);
    m_stackedWidget = new QStackedWidget(this);
    layout->addWidget(m_bar);
    layout->addWidget(m_stackedWidget, 1);
    // The back button pops the top screen; popViewController refuses the root, so on the root
    // nothing happens.
    connect(m_bar, &TWNavigationBar::backRequested, this, [this] { popViewControllerAnimated(true); });

    // The root gets no appearance hooks here; showEvent gives it its first appearance.
    rootViewController->m_navigationController = this;
    m_stack.append(rootViewController);
    m_stackedWidget->addWidget(rootViewController);
    connect(rootViewController, &TWViewController::navigationItemChanged, this,
            &TWNavigationController::updateBar);
    updateBar();
}

TWNavigationController::~TWNavigationController() = default;

void TWNavigationController::pushViewController(TWViewController *viewController, bool animated)
{
    // Read before the append, so it names the screen that will sit under the new one.
    TWViewController *leaving = topViewController();
    viewController->m_navigationController = this;
    m_stack.append(viewController);
    m_stackedWidget->addWidget(viewController);
    connect(viewController, &TWViewController::navigationItemChanged, this,
            &TWNavigationController::updateBar);
    transition(viewController, leaving, animated);
}

TWViewController *TWNavigationController::popViewControllerAnimated(bool animated)
{
    TWViewController *top = topViewController();
    return popViewController(top, animated) ? top : nullptr;
}

bool TWNavigationController::popViewController(TWViewController *viewController, bool animated)
{
    // Index 0 is the root and -1 is a screen not on the stack; both are refused. Example: popping
    // A from [root, A, B] gives index 1, takes A and B off and shows root.
    const qsizetype index = viewController ? m_stack.indexOf(viewController) : -1;
    if (index <= 0)
        return false;
    TWViewController *top = topViewController();
    // Copied before the resize, so the leaving screens can be cleaned up after the transition has
    // shown the one below.
    const QList<QPointer<TWViewController>> leaving = m_stack.mid(index);
    m_stack.resize(index);
    // Only the old top gets the disappearance hooks; screens between it and the new top were not
    // showing and get none.
    transition(topViewController(), top, animated);
    for (const QPointer<TWViewController> &gone : leaving) {
        TWViewController *screen = gone.data();
        if (!screen)
            continue;
        // Cuts every connection from the screen to this controller, navigationItemChanged among
        // them, so a leaving screen can no longer refresh the bar.
        disconnect(screen, nullptr, this, nullptr);
        m_stackedWidget->removeWidget(screen);
        // Unparented so the stack no longer owns it; deleteLater frees it on a later pass of the
        // event loop.
        screen->setParent(nullptr);
        screen->m_navigationController = nullptr;
        screen->deleteLater();
    }
    return true;
}

TWViewController *TWNavigationController::topViewController() const
{
    // An entry whose screen was deleted elsewhere reads as null, and then so does the answer.
    return m_stack.isEmpty() ? nullptr : m_stack.last().data();
}

QList<TWViewController *> TWNavigationController::viewControllers() const
{
    QList<TWViewController *> result;
    for (const QPointer<TWViewController> &screen : m_stack)
        result.append(screen.data());
    return result;
}

void TWNavigationController::transition(TWViewController *arriving, TWViewController *leaving, bool animated)
{
    // Screens only appear while the stack itself is shown.
    const bool visible = m_appeared;
    emit willShowViewController(arriving, animated);
    if (visible) {
        leaving->viewWillDisappear(animated);
        arriving->viewWillAppear(animated);
    }
    // The focus on the leaving screen or the bar is handed on here: left to Qt, it would move off a
    // widget that hides as if by Tab, and the control it lands on would show the style's focus frame
    // to a user who never pressed a key.
    QWidget *focus = QApplication::focusWidget();
    // Only a focus that sits on the leaving screen or on the bar is moved; a focus elsewhere in
    // the window stays where it is.
    const bool focusHere = focus && (leaving->isAncestorOf(focus) || m_bar->isAncestorOf(focus));
    if (focusHere)
        leaving->m_lastFocus = focus;
    m_stackedWidget->setCurrentWidget(arriving);
    updateBar();
    if (focusHere) {
        QWidget *back = arriving->m_lastFocus;
        // The remembered control is used only if it is still shown, enabled and on the arriving
        // screen or the bar; otherwise the arriving screen itself takes the focus.
        const bool usable = back && back->isVisible() && back->isEnabled() &&
                            (arriving->isAncestorOf(back) || m_bar->isAncestorOf(back));
        (usable ? back : static_cast<QWidget *>(arriving))->setFocus(Qt::OtherFocusReason);
    }
    if (visible) {
        leaving->viewDidDisappear(animated);
        arriving->viewDidAppear(animated);
    }
    emit didShowViewController(arriving, animated);
}

void TWNavigationController::updateBar()
{
    const qsizetype depth = m_stack.size();
    // The title of the screen just under the top one; empty at the root or when that entry is
    // gone.
    const QString backTitle = depth > 1 && m_stack.at(depth - 2) ? m_stack.at(depth - 2)->title() : QString();
    m_bar->showItemsOf(topViewController(), depth <= 1, backTitle);
}

void TWNavigationController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show of a hidden stack sends hooks; m_appeared stays set until a hide leaves
    // the stack invisible.
    if (m_appeared)
        return;
    m_appeared = true;
    TWViewController *top = topViewController();
    emit willShowViewController(top, false);
    top->viewWillAppear(false);
    top->viewDidAppear(false);
    emit didShowViewController(top, false);
}

void TWNavigationController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hide that leaves the stack still visible, or one that comes before any show, sends
    // nothing.
    if (!m_appeared || isVisible())
        return;
    m_appeared = false;
    TWViewController *top = topViewController();
    top->viewWillDisappear(false);
    top->viewDidDisappear(false);
}

QToolButton *TWNavigationBar::textButton(const QString &text, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setAutoRaise(true);
    button->setFont(TWFonts::fontWithName(QStringLiteral("HelveticaNeue"), 17));
    // The main colour wherever the stack is shown; faded while the button cannot be used (Send
    // waits for its page), so that a click that does nothing is not a surprise.
    QPalette palette = button->palette();
    const QColor main = TWTheme::sharedTheme().mainColor();
    palette.setColor(QPalette::ButtonText, main);
    // Disabled text uses the main colour at 35% opacity.
    QColor faded = main;
    faded.setAlphaF(0.35f);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, faded);
    button->setPalette(palette);
    return button;
}

TWNavigationBar::TWNavigationBar(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(kBarHeight);
    auto *grid = new QGridLayout(this);
    // The one pixel at the bottom leaves room for the separator line that paintEvent draws.
    grid->setContentsMargins(kBarMargin, 0, kBarMargin, 1);
    grid->setHorizontalSpacing(kBarMargin);

    m_left = new QWidget(this);
    auto *leftLayout = new QHBoxLayout(m_left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    m_back = textButton(QString(), m_left);
    leftLayout->addWidget(m_back);
    // The stretch stays last in the left layout; showItemsOf inserts items before it, so they sit
    // left-aligned after the back button.
    leftLayout->addStretch();
    connect(m_back, &QToolButton::clicked, this, &TWNavigationBar::backRequested);

    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(TWFonts::fontWithName(QStringLiteral("HelveticaNeue-Medium"), 17));

    m_right = new QWidget(this);
    auto *rightLayout = new QHBoxLayout(m_right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    // The right layout starts with a stretch, so the items added after it are pushed to the right
    // edge.
    rightLayout->addStretch();

    // Equal stretch on both sides keeps the title in the middle of the bar.
    grid->addWidget(m_left, 0, 0);
    grid->addWidget(m_title, 0, 1);
    grid->addWidget(m_right, 0, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
}

void TWNavigationBar::showItemsOf(TWViewController *viewController, bool isRoot, const QString &backTitle)
{
    // The previous screen's items go back to it before the new screen's are taken.
    returnItems();
    m_shown = viewController;
    if (!viewController)
        return;
    m_title->setText(viewController->title());

    const QList<QWidget *> left = viewController->leftBarButtonItems();
    // The back button shows only when the screen has no left items of its own and is not the root.
    m_back->setVisible(left.isEmpty() && !isRoot);
    // Uses the title of the screen below, or the translated word Back when that title is empty.
    m_back->setText(QStringLiteral("\u2039 ") + (backTitle.isEmpty() ? tr("Back") : backTitle));
    auto *leftLayout = static_cast<QHBoxLayout *>(m_left->layout());
    for (QWidget *item : left) {
        // count() - 1 is the stretch's index, so each item lands just before it and the items keep
        // their order.
        leftLayout->insertWidget(leftLayout->count() - 1, item);
        item->show();
        // Held so returnItems can hand them back; meanwhile the layout has made them children of
        // the bar's side widget.
        m_heldItems.append(item);
    }
    auto *rightLayout = static_cast<QHBoxLayout *>(m_right->layout());
    for (QWidget *item : viewController->rightBarButtonItems()) {
        rightLayout->addWidget(item);
        item->show();
        m_heldItems.append(item);
    }
}

void TWNavigationBar::returnItems()
{
    for (const QPointer<QWidget> &item : std::as_const(m_heldItems)) {
        if (!item)
            continue;
        item->hide();
        // Items go back as hidden children of the screen they came from. If that screen is gone,
        // nothing else owns them, so they are deleted later.
        item->setParent(m_shown ? static_cast<QWidget *>(m_shown.data()) : nullptr);
        if (!m_shown)
            item->deleteLater();
    }
    m_heldItems.clear();
}

void TWNavigationBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A light fill, with a darker one-pixel line along the bottom edge.
    painter.fillRect(rect(), QColor(0xf8, 0xf8, 0xf8));
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(0xb2, 0xb2, 0xb2));
}
