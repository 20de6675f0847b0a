// Touch-style gestures on widgets, driven by the mouse: a pan (press, drag, release) and a tap.
//
// A recognizer watches the mouse events that reach its widget, whether aimed at it or passed up from
// a child that ignored them, and never takes a press: every recognizer on the way from the widget
// under the pointer up to the window sees the same press and follows it. Deeper recognizers see each
// event first. Once a recognizer has recognized its gesture it takes the events it acts on, so the
// ones above it see no more of that drag; one that fails leaves them to the ones above.
//
// requireGestureRecognizerToFail(other) makes a recognizer wait until `other`, if it follows the
// same press, has failed: a list's pan waits for the pan of the cell under the finger and only
// scrolls once the cell has decided the drag is not its own.
//
// Main thread only.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>

class QMouseEvent;
class QWidget;

class TWGestureRecognizer : public QObject
{
    Q_OBJECT
public:
    enum State
    {
        Possible,
        Began,
        Changed,
        Ended,
        Cancelled,
        Failed,
    };
    Q_ENUM(State)

    ~TWGestureRecognizer() override;

    QWidget *view() const { return m_view; }
    State state() const { return m_state; }

    // A disabled recognizer follows no press; disabling one in the middle of its gesture cancels it.
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    void requireGestureRecognizerToFail(TWGestureRecognizer *other);

    // Whether it follows a press now (from the press to the release, also after it failed).
    bool isTracking() const { return m_tracking; }

    // Asked when the gesture is recognized, before it begins; no answer means yes.
    void setShouldBegin(std::function<bool()> shouldBegin) { m_shouldBegin = std::move(shouldBegin); }

    // The pointer's position in `widget`'s coordinates.
    QPointF locationInView(const QWidget *widget) const;

signals:
    // Every state a gesture reaches but Failed: Began, Changed, Ended or Cancelled for a pan; Ended
    // for a tap.
    void stateChanged(TWGestureRecognizer::State state);

protected:
    explicit TWGestureRecognizer(QWidget *view);

    // Each answers whether the recognizer takes the event.
    virtual bool press(const QMouseEvent &event) = 0;
    virtual bool move(const QMouseEvent &event) = 0;
    virtual bool release(const QMouseEvent &event) = 0;

    enum class Requirements
    {
        Met,     // every required recognizer on this press has failed (or follows none)
        Pending, // one still decides
        Failed,  // one has recognized its gesture
    };
    Requirements requirements() const;

    // Recognized: the gesture begins (or, for a tap, ends) when the delegate agrees; else it fails.
    bool beginIfAllowed(State state);
    void setState(State state);
    void fail();
    void reset();
    void startTracking(const QMouseEvent &event);
    void track(const QMouseEvent &event);

    QPointF m_startGlobal;
    QPointF m_currentGlobal;

private:
    bool eventFilter(QObject *watched, QEvent *event) override;

    QPointer<QWidget> m_view;
    QList<QPointer<TWGestureRecognizer>> m_required;
    std::function<bool()> m_shouldBegin;
    State m_state = Possible;
    bool m_enabled = true;
    bool m_tracking = false;
};

// A drag with the left button. It is recognized once the pointer has moved kHysteresis points from
// the press (the direction is judged there), then reports Began, Changed for each move, and Ended
// at the release.
class TWPanGestureRecognizer : public TWGestureRecognizer
{
    Q_OBJECT
public:
    static constexpr qreal kHysteresis = 4;

    explicit TWPanGestureRecognizer(QWidget *view);

    // How far the pointer has moved since the press, in points.
    QPointF translation() const { return m_currentGlobal - m_startGlobal; }

protected:
    bool press(const QMouseEvent &event) override;
    bool move(const QMouseEvent &event) override;
    bool release(const QMouseEvent &event) override;
};

// A press and release with the left button that moved no more than kAllowableMovement points.
class TWTapGestureRecognizer : public TWGestureRecognizer
{
    Q_OBJECT
public:
    static constexpr qreal kAllowableMovement = 10;

    explicit TWTapGestureRecognizer(QWidget *view);

protected:
    bool press(const QMouseEvent &event) override;
    bool move(const QMouseEvent &event) override;
    bool release(const QMouseEvent &event) override;
};
