#include "Controllers/TWKeyboardNavigation.h"

#include "Controllers/TWModalPresentation.h"
#include "Controllers/TWNavigationController.h"
#include "Controllers/TWViewController.h"
#include "Views/TWCollectionView.h"
#include "Views/TWKeyboardMark.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QWebEngineView>

#include <algorithm>

namespace {

// Whether Tab may stop at `widget`, as QWidget::focusNextPrevChild decides.
bool takesTabFocus(const QWidget *widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy() &&
           widget->isVisibleTo(widget->window()) && widget->isEnabled();
}

// The first control of `screen` in the window's Tab order, or its last when going backwards.
QWidget *edgeControl(QWidget *screen, bool backwards)
{
    QWidget *found = nullptr;
    for (QWidget *w = screen->nextInFocusChain(); w && w != screen; w = w->nextInFocusChain()) {
        if (!screen->isAncestorOf(w) || !takesTabFocus(w))
            continue;
        found = w;
        if (!backwards)
            break;
    }
    return found;
}

// The screen presented on top of `widget`'s window when `widget` lies under it, else null. The
// screen's own ancestors (its overlay, the window) are not under it: keys it leaves unhandled pass
// through them.
QWidget *coveringScreen(QWidget *widget)
{
    QWidget *top = TWModalPresentation::topPresentedWidget(widget);
    return top && top != widget && !top->isAncestorOf(widget) && !widget->isAncestorOf(top) ? top : nullptr;
}

void focusInside(QWidget *screen, Qt::FocusReason reason)
{
    QWidget *target = edgeControl(screen, reason == Qt::BacktabFocusReason);
    (target ? target : screen)->setFocus(reason);
}

bool handleEscape(QWidget *focus)
{
    for (QWidget *w = focus; w; w = w->parentWidget()) {
        if (auto *stack = qobject_cast<TWNavigationController *>(w)) {
            TWViewController *top = stack->topViewController();
            return top && top->escapeKeyPressed();
        }
        if (w->isWindow())
            break;
    }
    return false;
}

// The application's widget that `watched` is, or null. Nothing is called on `watched`: the filter
// also hears objects that are no widgets, among them the web engine's Qt Quick items, which get a
// focus event while they are still being built or torn down; a call into one then is a call into an
// object that is not whole. So `watched` is only compared, with the focus and its ancestors (where
// keys go), then with every widget the application holds (a key sent to another widget).
QWidget *knownWidget(const QObject *watched)
{
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (static_cast<const QObject *>(w) == watched)
            return w;
    }
    const QWidgetList all = QApplication::allWidgets();
    const auto found = std::find_if(all.cbegin(), all.cend(), [watched](const QWidget *w) {
        return static_cast<const QObject *>(w) == watched;
    });
    return found == all.cend() ? nullptr : *found;
}

bool isEnter(const QKeyEvent *key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The focus ring's line, and its distance from the control's edge, so the ring shows on a control
// of the tint's colour too.
constexpr int kRingWidth = 2;
constexpr int kRingMargin = kRingWidth + 2;

// Controls that show the keyboard's place themselves: a list its current row, a page its caret.
bool marksItsOwnFocus(const QWidget *widget)
{
    if (qobject_cast<const QAbstractItemView *>(widget) || qobject_cast<const TWCollectionView *>(widget))
        return true;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<const QWebEngineView *>(w))
            return true;
    }
    return false;
}

} // namespace

void TWKeyboardNavigation::install()
{
    static TWKeyboardNavigation *installed = nullptr;
    if (installed || !qApp)
        return;
    installed = new TWKeyboardNavigation(qApp);
    qApp->installEventFilter(installed);
    connect(qApp, &QApplication::focusChanged, installed, &TWKeyboardNavigation::followFocus);
}

void TWKeyboardNavigation::followFocus()
{
    QWidget *target = QApplication::focusWidget();
    // A screen given the focus as it arrives is no control: it gets no ring around the whole page.
    const bool marked = m_keyboardFocus && target && !target->isWindow() && target->parentWidget() &&
                        target->isVisible() && (target->focusPolicy() & Qt::TabFocus) &&
                        !marksItsOwnFocus(target);
    // A list reached by the keyboard shows its current item itself.
    if (auto *list = qobject_cast<TWCollectionView *>(target); list && m_keyboardFocus)
        list->keyboardReached();
    m_ringTarget = marked ? target : nullptr;
    if (!marked) {
        if (m_ring)
            m_ring->hide();
        return;
    }
    if (!m_ring)
        m_ring = new TWKeyboardMark(QStringLiteral("FocusRing"), kRingWidth);
    if (m_ring->parentWidget() != target->parentWidget())
        m_ring->setParent(target->parentWidget());
    const int margin = kRingMargin;
    m_ring->setGeometry(target->geometry().adjusted(-margin, -margin, margin, margin) &
                        target->parentWidget()->rect());
    m_ring->raise();
    m_ring->show();
    m_ring->update();
}

bool TWKeyboardNavigation::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Where the ring goes follows the focused control; nothing is asked of `watched` but its address.
    if (type == QEvent::MouseButtonPress && m_keyboardFocus) {
        m_keyboardFocus = false;
        followFocus();
    } else if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Hide ||
                type == QEvent::Show) &&
               m_ringTarget && watched == static_cast<QObject *>(m_ringTarget.data())) {
        followFocus();
    } else if (type == QEvent::KeyPress && !m_keyboardFocus) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            m_keyboardFocus = true;
            followFocus();
        }
    }
    if (type != QEvent::FocusIn && type != QEvent::KeyPress && type != QEvent::KeyRelease &&
        type != QEvent::ShortcutOverride)
        return false;
    QWidget *widget = knownWidget(watched);
    if (!widget)
        return false;

    if (type == QEvent::FocusIn) {
        if (QWidget *screen = coveringScreen(widget)) {
            focusInside(screen, static_cast<QFocusEvent *>(event)->reason());
            return true;
        }
        return false;
    }
    QWidget *focus = QApplication::focusWidget();
    if (QWidget *screen = coveringScreen(widget)) {
        if (type == QEvent::KeyPress && (!focus || !screen->isAncestorOf(focus)))
            focusInside(screen, Qt::OtherFocusReason);
        return true;
    }
    // A key travels from the focused widget up to its window; only its first stop is judged.
    if (focus && widget != focus)
        return false;
    if (type != QEvent::KeyPress || QApplication::activePopupWidget())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier)
        return handleEscape(widget);
    // Dialogs press their default button on Return, as their users expect.
    auto *button = qobject_cast<QAbstractButton *>(widget);
    if (button && isEnter(key) && !qobject_cast<QDialog *>(widget->window()) && button->isEnabled()) {
        button->click();
        return true;
    }
    return false;
}
