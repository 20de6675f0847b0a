/*
 * Each recognizer filters its own widget's events and turns left-button press, move and release
 * into the subclass's press, move and release calls. It reports progress through stateChanged. The
 * base holds the tracking flag, the state, the start and current global positions, and the
 * recognizers that must fail first; requirements() reads their states on the same press. A press
 * starts tracking in Possible. A release, a Hide, or disabling mid-press ends tracking through
 * reset(), and an active pan emits Cancelled first on a Hide or on disabling.
 */
#include "Views/TWGestureRecognizer.h"

#include <QEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QWidget>

// Parented to the view, so it is deleted along with it.
TWGestureRecognizer::TWGestureRecognizer(QWidget *view) : QObject(view), m_view(view)
{
    view->installEventFilter(this);
}

TWGestureRecognizer::~TWGestureRecognizer() = default;

void TWGestureRecognizer::setEnabled(bool enabled)
{
    // Setting the same value again does nothing, so a second disable cancels nothing.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (!enabled && m_tracking) {
        if (m_state == Began || m_state == Changed)
            setState(Cancelled);
        reset();
    }
}

void TWGestureRecognizer::requireGestureRecognizerToFail(TWGestureRecognizer *other)
{
    // A recognizer already listed is not added twice. Deleted ones are pruned before each append,
    // so the list does not keep dead entries.
    for (const QPointer<TWGestureRecognizer> &required : std::as_const(m_required)) {
        if (required == other)
            return;
    }
    m_required.removeAll(nullptr);
    m_required.append(other);
}

QPointF TWGestureRecognizer::locationInView(const QWidget *widget) const
{
    // Works from the global position, so any widget, not only the view, can ask.
    return widget->mapFromGlobal(m_currentGlobal);
}

TWGestureRecognizer::Requirements TWGestureRecognizer::requirements() const
{
    Requirements result = Requirements::Met;
    // A required recognizer that is not tracking counts as not on this press. Take a list pan that
    // requires a cell pan: the cell in Possible gives Pending, the cell Failed gives Met, and the
    // cell Began gives Failed at once.
    for (const QPointer<TWGestureRecognizer> &required : m_required) {
        if (!required || !required->isTracking())
            continue;
        switch (required->state()) {
        case Began:
        case Changed:
        case Ended:
            return Requirements::Failed;
        case Possible:
            result = Requirements::Pending;
            break;
        case Cancelled:
        case Failed:
            break;
        }
    }
    return result;
}

bool TWGestureRecognizer::beginIfAllowed(State state)
{
    // A refusal from the delegate only marks the recognizer Failed. No signal is sent, so
    // listeners never see a gesture that did not begin.
    if (m_shouldBegin && !m_shouldBegin()) {
        fail();
        return false;
    }
    setState(state);
    return true;
}

void TWGestureRecognizer::setState(State state)
{
    m_state = state;
    // Possible and Failed are never emitted, so listeners only see Began, Changed, Ended and
    // Cancelled.
    if (state != Failed && state != Possible)
        emit stateChanged(state);
}

void TWGestureRecognizer::fail()
{
    m_state = Failed;
}

void TWGestureRecognizer::reset()
{
    m_tracking = false;
    m_state = Possible;
}

void TWGestureRecognizer::startTracking(const QMouseEvent &event)
{
    m_tracking = true;
    // Both positions start at the press, so translation() is zero until the first move.
    m_state = Possible;
    m_startGlobal = event.globalPosition();
    m_currentGlobal = m_startGlobal;
}

void TWGestureRecognizer::track(const QMouseEvent &event)
{
    m_currentGlobal = event.globalPosition();
}

bool TWGestureRecognizer::eventFilter(QObject *watched, QEvent *event)
{
    // Only its own view's events are handled; others pass untouched.
    if (watched != m_view)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_enabled || mouse->button() != Qt::LeftButton)
            return false;
        return press(*mouse);
    }
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // A move without the left button held is ignored, and so is a move while no press is
        // followed.
        if (!m_tracking || !(mouse->buttons() & Qt::LeftButton))
            return false;
        return move(*mouse);
    }
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_tracking || mouse->button() != Qt::LeftButton)
            return false;
        return release(*mouse);
    }
    // A hidden view gets no release, so the tracking would otherwise outlive the press.
    case QEvent::Hide:
        if (m_tracking) {
            if (m_state == Began || m_state == Changed)
                setState(Cancelled);
            reset();
        }
        return false;
    default:
        return false;
    }
}

TWPanGestureRecognizer::TWPanGestureRecognizer(QWidget *view) : TWGestureRecognizer(view) {}

bool TWPanGestureRecognizer::press(const QMouseEvent &event)
{
    startTracking(event);
    // Returning false lets the press go on to the widget and to every recognizer above.
    return false;
}

bool TWPanGestureRecognizer::move(const QMouseEvent &event)
{
    track(event);
    switch (state()) {
    case Possible: {
        // Below 4 points nothing happens: a move of 3 right and 4 down is 5 points long, which is
        // past the threshold.
        if (QLineF(m_startGlobal, m_currentGlobal).length() < kHysteresis)
            return false;
        switch (requirements()) {
        case Requirements::Pending:
            // The pan stays Possible and asks again on the next move, so it begins on the first
            // move after the required recognizers fail.
            return false;
        case Requirements::Failed:
            // Once Failed, later moves fall to the default case and return false, leaving the drag
            // to the recognizers above.
            fail();
            return false;
        case Requirements::Met:
            break;
        }
        return beginIfAllowed(Began);
    }
    case Began:
    case Changed:
        // Every move after Began reports Changed and is taken.
        setState(Changed);
        return true;
    default:
        return false;
    }
}

bool TWPanGestureRecognizer::release(const QMouseEvent &event)
{
    track(event);
    // A pan that never began, or failed, returns false, so the release passes on.
    const bool active = state() == Began || state() == Changed;
    if (active)
        setState(Ended);
    reset();
    return active;
}

TWTapGestureRecognizer::TWTapGestureRecognizer(QWidget *view) : TWGestureRecognizer(view) {}

bool TWTapGestureRecognizer::press(const QMouseEvent &event)
{
    startTracking(event);
    return false;
}

bool TWTapGestureRecognizer::move(const QMouseEvent &event)
{
    track(event);
    // Moving more than 10 points from the press fails the tap, while exactly 10 still counts.
    // Moving back does not undo the failure before the release.
    if (state() == Possible && QLineF(m_startGlobal, m_currentGlobal).length() > kAllowableMovement)
        fail();
    return false;
}

bool TWTapGestureRecognizer::release(const QMouseEvent &event)
{
    track(event);
    bool recognized = false;
    // A tap is recognized only at the release, and only if every requirement is Met then; a
    // Pending requirement at that moment means no tap.
    if (state() == Possible && requirements() == Requirements::Met)
        recognized = beginIfAllowed(Ended);
    reset();
    return recognized;
}
