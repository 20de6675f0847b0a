/*
 * Shows a widget over a window by reparenting it into an Overlay, a child of the window that fills
 * it, and slides it in or out with a property animation. Overlays are found later only by their
 * object name and by the presented widget being their direct child; that is how dismiss,
 * presentedAncestor and topPresentedWidget reach them. present calls the screen's will-appear hook
 * before the slide and its did-appear hook after it. dismiss marks the overlay as dismissing at
 * once, so topPresentedWidget skips it, and deletes it later once it has slid out.
 */
#include "Controllers/TWModalPresentation.h"

#include "Controllers/TWViewController.h"
#include "Views/TWAnimation.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>

namespace {

constexpr int kSlideMilliseconds = 300;
// overlayOf casts any widget with this object name to Overlay, so the name alone marks a widget as
// an overlay.
const char *const kOverlayName = "TWModalPresentationOverlay";

// Covers the window, keeps the presented screen in place as the window changes size and swallows the
// pointer input meant for what lies under it.
class Overlay : public QWidget
{
public:
    Overlay(QWidget *window, QWidget *presented, TWModalPresentation::Style style)
        : QWidget(window), m_presented(presented), m_style(style)
    {
        setObjectName(QLatin1String(kOverlayName));
        setAttribute(Qt::WA_NoSystemBackground);
        // Reparenting hides a widget that was shown, which is why present shows it again
        // afterwards.
        presented->setParent(this);
        // The filter follows the window's resizes (see eventFilter); Qt drops the filter when the
        // overlay is destroyed.
        window->installEventFilter(this);
        setGeometry(window->rect());
        placePresented();
    }

    QWidget *presented() const { return m_presented; }
    // Set by dismiss before the slide out starts: a second dismiss then answers false, and
    // topPresentedWidget looks past this overlay.
    bool dismissing = false;

    // Full screen fills the overlay; a form sheet is kFormSheetSize shrunk to fit the overlay,
    // then centred. Example: an 800x500 window gives a 540x500 sheet about 130 pixels in from each
    // side.
    QRect presentedFrame() const
    {
        if (m_style == TWModalPresentation::Style::FullScreen)
            return rect();
        QRect frame(QPoint(), TWModalPresentation::kFormSheetSize.boundedTo(size()));
        frame.moveCenter(rect().center());
        return frame;
    }
    void placePresented()
    {
        if (m_presented)
            m_presented->setGeometry(presentedFrame());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Keeps the overlay filling the window. While a slide runs, the presented widget stays
        // where the animation puts it and is placed when the slide ends.
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            if (!m_sliding)
                placePresented();
        }
        // Never stops the window's own events.
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        // Only a form sheet dims the window around it; a full-screen overlay paints nothing.
        if (m_style == TWModalPresentation::Style::FormSheet)
            QPainter(this).fillRect(rect(), QColor(0, 0, 0, 100));
    }
    // These empty handlers accept the presses, releases and wheel turns that reach the overlay, so
    // the events do not propagate on to the window under it.
    void mousePressEvent(QMouseEvent *) override {}
    void mouseReleaseEvent(QMouseEvent *) override {}
    void wheelEvent(QWheelEvent *) override {}

public:
    // True while an animation moves the presented widget; set and cleared by slide.
    bool m_sliding = false;

private:
    // Becomes null if the presented widget is deleted, which placePresented, slide and
    // topPresentedWidget check.
    QPointer<QWidget> m_presented;
    TWModalPresentation::Style m_style;
};

// Walks up from `widget` to the first ancestor (or itself) that is an overlay's presented widget,
// so a widget inside nested presentations finds the nearest one.
Overlay *overlayOf(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->parentWidget() && w->parentWidget()->objectName() == QLatin1String(kOverlayName)) {
            auto *overlay = static_cast<Overlay *>(w->parentWidget());
            if (overlay->presented() == w)
                return overlay;
        }
    }
    return nullptr;
}

// Slides the presented screen between its frame and just below the window; `done` runs at the end.
void slide(Overlay *overlay, bool in, bool animated, std::function<void()> done)
{
    QWidget *presented = overlay->presented();
    const QRect frame = overlay->presentedFrame();
    const QPoint below(frame.x(), overlay->height());
    const int duration = animated ? TWAnimation::duration(kSlideMilliseconds) : 0;
    // With no animation, or with the presented widget already gone, the widget jumps to its end
    // place and `done` runs before slide returns.
    if (duration == 0 || !presented) {
        if (presented)
            presented->move(in ? frame.topLeft() : below);
        if (done)
            done();
        return;
    }
    overlay->m_sliding = true;
    // Parented to the overlay so it goes with it; DeleteWhenStopped frees it once it ends.
    auto *animation = new QPropertyAnimation(presented, "pos", overlay);
    animation->setDuration(duration);
    animation->setEasingCurve(in ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    animation->setStartValue(in ? below : frame.topLeft());
    animation->setEndValue(in ? frame.topLeft() : below);
    // The finish handler is tied to the overlay's lifetime, and the guard checks the overlay again
    // before touching it.
    QPointer<Overlay> guard(overlay);
    QObject::connect(animation, &QAbstractAnimation::finished, overlay, [guard, done] {
        if (guard) {
            guard->m_sliding = false;
            // Places the widget in the frame for the overlay's current size, in case the window
            // was resized during the slide.
            guard->placePresented();
        }
        if (done)
            done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

void TWModalPresentation::present(QWidget *presenter, QWidget *presented, bool animated, Style style,
                                  std::function<void()> completion)
{
    QWidget *window = presenter->window();
    // The overlay takes `presented` as its child, so the window's widget tree owns it from here
    // on.
    auto *overlay = new Overlay(window, presented, style);
    // A screen presented on its own hears its appearance here; a navigation stack tells its screens.
    QPointer<TWViewController> screen = qobject_cast<TWViewController *>(presented);
    if (screen)
        screen->viewWillAppear(animated);
    // Raising makes the newest overlay the last child of the window, which topPresentedWidget
    // takes as the top one.
    overlay->raise();
    overlay->show();
    presented->show();
    // The focus moves into the presented screen at once, before the slide.
    presented->setFocus();
    slide(overlay, true, animated, [screen, animated, completion] {
        if (screen)
            screen->viewDidAppear(animated);
        if (completion)
            completion();
    });
}

bool TWModalPresentation::dismiss(QWidget *widget, bool animated, std::function<void()> completion)
{
    Overlay *overlay = widget ? overlayOf(widget) : nullptr;
    // A widget that is not presented, or whose presentation is already leaving, gets false, and
    // the completion never runs.
    if (!overlay || overlay->dismissing)
        return false;
    overlay->dismissing = true;
    QPointer<Overlay> guard(overlay);
    QPointer<TWViewController> screen = qobject_cast<TWViewController *>(overlay->presented());
    if (screen)
        screen->viewWillDisappear(animated);
    slide(overlay, false, animated, [guard, screen, animated, completion] {
        if (screen)
            screen->viewDidDisappear(animated);
        if (guard) {
            // Hidden at once and deleted on a later event-loop pass, together with the presented
            // screen that is its child.
            guard->hide();
            guard->deleteLater();
        }
        if (completion)
            completion();
    });
    return true;
}

QWidget *TWModalPresentation::presentedAncestor(QWidget *widget)
{
    Overlay *overlay = widget ? overlayOf(widget) : nullptr;
    return overlay ? overlay->presented() : nullptr;
}

QWidget *TWModalPresentation::topPresentedWidget(QWidget *widget)
{
    if (!widget)
        return nullptr;
    // Only direct children of the window count. Nested presentations are children of the window
    // too, because present always uses the presenter's window.
    const QList<Overlay *> overlays =
        widget->window()->findChildren<Overlay *>(QLatin1String(kOverlayName), Qt::FindDirectChildrenOnly);
    // Children are kept in stacking order: the last one raised is on top.
    for (auto it = overlays.rbegin(); it != overlays.rend(); ++it) {
        // Skips overlays that are sliding out and overlays whose presented widget has been
        // deleted.
        if (!(*it)->dismissing && (*it)->presented())
            return (*it)->presented();
    }
    return nullptr;
}
