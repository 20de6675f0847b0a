/*
 * Slides a cell's content view to the left under a horizontal drag to uncover an action view
 * behind it. The pan follows the pointer and decides on release whether to open; a tap on open
 * content, or any pan after opening, closes the cell. Each reveal posts a notification on which
 * every other revealed cell of this kind closes itself. Both ways of moving turn off the cell's
 * pointer input until the content comes to rest.
 */
#include "controls/TWSwipeRevealCollectionViewCell.h"

#include "Views/TWAnimation.h"
#include "Views/TWGestureRecognizer.h"

#include <QEasingCurve>
#include <QPropertyAnimation>

#include <cmath>

namespace {

constexpr int kRevealDurationMs = 150;

QEasingCurve easeIn()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    return curve;
}

} // namespace

// A drag must pass a quarter of the width to open, and open content rests 80 % of the width to the
// left: a cell 320 wide opens on a drag past 80 and rests at -256.
TWSwipeRevealCollectionViewCell::TWSwipeRevealCollectionViewCell(const QRect &frame, QWidget *parent)
    : TWCollectionViewCell(frame, parent), m_revealView(new QWidget(this)),
      m_panGesture(new TWPanGestureRecognizer(contentView())),
      m_tapContentGesture(new TWTapGestureRecognizer(contentView())),
      m_animation(new QPropertyAnimation(contentView(), "geometry", this)), m_threshold(0.25 * frame.width()),
      m_endPosition(-0.8 * frame.width())
{
    // The action view starts inset by one pixel at the left, top and bottom.
    m_revealView->setGeometry(1, 1, width() - 1, height() - 2);
    m_revealView->lower();
    // Shown only while the content uncovers it: a control under the content takes no focus and no key.
    m_revealView->hide();
    // The content covers the action view while the cell is closed.
    contentView()->setAutoFillBackground(true);

    m_panGesture->setShouldBegin([this] { return panShouldBegin(); });
    connect(m_panGesture, &TWGestureRecognizer::stateChanged, this, [this] { handlePanGesture(); });
    m_tapContentGesture->setEnabled(false);
    connect(m_tapContentGesture, &TWGestureRecognizer::stateChanged, this, [this] { handleTapGesture(); });

    m_animation->setEasingCurve(easeIn());
    // The action view stays visible while an unreveal slides and is hidden only when the slide
    // ends.
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        setInteractionEnabled(true);
        m_revealView->setVisible(m_revealed);
    });

    m_revealObserver = platform::NotificationCenter::defaultCenter().addObserver(
        TWSwipeRevealCollectionViewCellWillRevealNotification, nullptr,
        [this](const platform::Notification &notification) { cellWillRevealed(notification); });
}

TWSwipeRevealCollectionViewCell::~TWSwipeRevealCollectionViewCell()
{
    platform::NotificationCenter::defaultCenter().removeObserver(m_revealObserver);
}

void TWSwipeRevealCollectionViewCell::setCollectionViewGestureRecognizer(TWPanGestureRecognizer *recognizer)
{
    m_collectionViewGestureRecognizer = recognizer;
    if (recognizer) {
        // The list's own pan waits until both of this cell's gestures fail, so a sideways drag or
        // a tap on open content goes to the cell first.
        recognizer->requireGestureRecognizerToFail(m_panGesture);
        recognizer->requireGestureRecognizerToFail(m_tapContentGesture);
    }
}

void TWSwipeRevealCollectionViewCell::setRevealed(bool revealed)
{
    setRevealed(revealed, false);
}

void TWSwipeRevealCollectionViewCell::setRevealed(bool revealed, bool animated)
{
    // Input stays off until the content arrives, which happens in the animation's finished handler
    // or in the immediate branch below.
    setInteractionEnabled(false);
    const QRect target = revealed ? QRect(qRound(m_endPosition), 0, width(), height()) : rect();
    m_animation->stop();
    // Without animation, or when TWAnimation::duration reduces the duration to 0, the content
    // jumps at once.
    const int duration = animated ? TWAnimation::duration(kRevealDurationMs) : 0;
    if (revealed)
        m_revealView->show();
    if (duration > 0) {
        m_animation->setDuration(duration);
        m_animation->setStartValue(contentView()->geometry());
        m_animation->setEndValue(target);
        m_animation->start();
    } else {
        contentView()->setGeometry(target);
        setInteractionEnabled(true);
        m_revealView->setVisible(revealed);
    }

    // The notification goes out before m_revealed changes; receiving cells compare identities, so
    // this cell ignores its own notification.
    platform::NotificationCenter::defaultCenter().post(
        revealed ? TWSwipeRevealCollectionViewCellWillRevealNotification
                 : TWSwipeRevealCollectionViewCellWillUnrevealNotification,
        platform::NotificationObject(this));
    m_revealed = revealed;
    // The tap on the content matters only while the cell is open.
    m_tapContentGesture->setEnabled(revealed);
    emit revealedChanged(revealed);
}

void TWSwipeRevealCollectionViewCell::resetContentViewFrame()
{
    contentView()->setGeometry(rect());
}

void TWSwipeRevealCollectionViewCell::prepareForReuse()
{
    TWCollectionViewCell::prepareForReuse();
    m_animation->stop();
    setInteractionEnabled(true);
    resetContentViewFrame();
    // The action view now takes the content's full rect instead of the constructor's inset one.
    m_revealView->setGeometry(contentView()->geometry());
    m_revealView->hide();
    m_tapContentGesture->setEnabled(false);
    // revealedChanged fires only when the reuse actually closes the cell.
    if (m_revealed) {
        m_revealed = false;
        emit revealedChanged(false);
    }
}

bool TWSwipeRevealCollectionViewCell::panShouldBegin() const
{
    // Judged on the first points of the drag: it is the cell's when it runs at least twice as far
    // sideways as up or down.
    const QPointF translation = m_panGesture->translation();
    const qreal horizontal = std::abs(std::trunc(translation.x()));
    const qreal vertical = std::abs(std::trunc(translation.y()));
    // For example, a drag of (-10, 4) begins, since 5 is not below 4, while (-6, 4) does not; a
    // drag with no movement begins.
    return !(horizontal / 2 < vertical);
}

void TWSwipeRevealCollectionViewCell::handlePanGesture()
{
    const QPointF translation = m_panGesture->translation();
    switch (m_panGesture->state()) {
    case TWGestureRecognizer::Began:
        // The starting point is kept so that a drag on an open cell continues from its open
        // position.
        m_contentOrigin = contentView()->pos();
        m_revealView->show();
        break;
    case TWGestureRecognizer::Changed: {
        // The content never moves right of its resting place; leftwards it follows the pointer.
        const qreal x = translation.x() + m_contentOrigin.x();
        // For example, an open cell 320 wide, resting at -256 and dragged right by 100, sits at
        // -156; a drag past the resting place is clamped at 0.
        contentView()->setGeometry(x < 0 ? qRound(x) : 0, 0, width(), height());
        break;
    }
    case TWGestureRecognizer::Ended:
        // On an open cell, any drag that ends closes it, whatever its direction.
        if (!m_revealed)
            setRevealed(translation.x() < -m_threshold, true);
        else
            setRevealed(false, true);
        m_contentOrigin = QPointF();
        break;
    case TWGestureRecognizer::Cancelled:
    case TWGestureRecognizer::Failed:
        setRevealed(false, true);
        m_contentOrigin = QPointF();
        break;
    case TWGestureRecognizer::Possible:
        break;
    }
}

void TWSwipeRevealCollectionViewCell::handleTapGesture()
{
    if (m_tapContentGesture->state() == TWGestureRecognizer::Ended && m_revealed)
        setRevealed(false, true);
}

void TWSwipeRevealCollectionViewCell::cellWillRevealed(const platform::Notification &notification)
{
    // Another cell opening closes this one if it is open.
    if (notification.object().identity() != platform::ObjectIdentity(this) && m_revealed)
        setRevealed(false, true);
}

void TWSwipeRevealCollectionViewCell::setInteractionEnabled(bool enabled)
{
    // While the content slides, the pointer goes to whatever lies under the cell (the list).
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}
