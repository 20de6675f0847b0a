/*
 * Animates a coloured bar through two property animations owned by the widget. A start replaces
 * any running animation with a growth of strokeEnd towards 90 %, and a stop replaces the growth
 * with a parallel fade that runs strokeEnd to 1 while lineOpacity falls to 0. Both properties
 * repaint on every change. The QPointer fields turn null when their animation is deleted, so a
 * later delete through them does nothing.
 */
#include "controls/TWPlaceboActivityIndicatorView.h"

#include "Views/TWAnimation.h"

#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFadeDurationMs = 500;

QEasingCurve bezier(QPointF first, QPointF second)
{
    // A single cubic segment from (0, 0) to (1, 1); `first` and `second` are its control points.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

// Fast at first, ever slower towards the end.
QEasingCurve growthCurve()
{
    return bezier(QPointF(0, 0), QPointF(0.2, 1));
}

QEasingCurve easeOut()
{
    return bezier(QPointF(0, 0), QPointF(0.58, 1));
}

} // namespace

TWPlaceboActivityIndicatorView::TWPlaceboActivityIndicatorView(QWidget *parent)
    : TWPlaceboActivityIndicatorView(QRect(0, 0, 4, 44), QColor(128, 128, 128), 3.0, parent)
{
}

TWPlaceboActivityIndicatorView::TWPlaceboActivityIndicatorView(const QRect &frame, const QColor &color,
                                                               double expectedCompletionTime, QWidget *parent)
    : QWidget(parent), m_expectedCompletionTime(expectedCompletionTime), m_color(color)
{
    setGeometry(frame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

TWPlaceboActivityIndicatorView::~TWPlaceboActivityIndicatorView()
{
    removeAnimations();
}

void TWPlaceboActivityIndicatorView::setDirection(uint direction)
{
    m_direction = direction;
    update();
}

void TWPlaceboActivityIndicatorView::startAnimating(double progress)
{
    startAnimating(progress, m_color);
}

void TWPlaceboActivityIndicatorView::startAnimating(double progress, const QColor &color)
{
    // A progress outside 0..1 is clamped, so 1.5 behaves as 1.
    progress = std::clamp(progress, 0.0, 1.0);
    m_color = color;
    m_animating = true;
    setupLine();
    // setupLine comes first, but its values are overwritten here: the opacity becomes 1 now, and
    // strokeEnd is set to `progress` below.
    removeAnimations();
    m_lineOpacity = 1;

    auto *growth = new QPropertyAnimation(this, "strokeEnd", this);
    growth->setObjectName(TWPlaceboProgressViewStrokeEndAnimation);
    growth->setEasingCurve(growthCurve());
    growth->setDuration(
        TWAnimation::duration(int(std::lround((1 - progress) * m_expectedCompletionTime * 1000))));
    growth->setStartValue(progress);
    // A start already past 90 % does not grow: 0.95 stays at 0.95.
    growth->setEndValue(progress > 0.9 ? progress : 0.9);
    m_growth = growth;
    // Set before the start so the first paint already shows the starting point.
    m_strokeEnd = progress;
    // The animation stays at its end value when done, so the line holds at 90 %.
    growth->start();
    update();
}

void TWPlaceboActivityIndicatorView::stopAnimating()
{
    // Without an earlier start there is no line to fade.
    if (!m_hasLine)
        return;
    if (m_growth) {
        m_growth->stop();
        delete m_growth;
    }
    delete m_fade;

    // The fade starts from wherever the growth stopped, so the line never jumps back.
    auto *fade = new QParallelAnimationGroup(this);
    fade->setObjectName(TWPlaceboProgressViewFadeAnimation);
    auto *stroke = new QPropertyAnimation(this, "strokeEnd", fade);
    stroke->setEasingCurve(easeOut());
    stroke->setDuration(TWAnimation::duration(kFadeDurationMs));
    stroke->setStartValue(m_strokeEnd);
    stroke->setEndValue(1.0);
    auto *opacity = new QPropertyAnimation(this, "lineOpacity", fade);
    opacity->setEasingCurve(easeOut());
    opacity->setDuration(TWAnimation::duration(kFadeDurationMs));
    opacity->setStartValue(1.0);
    opacity->setEndValue(0.0);
    fade->addAnimation(stroke);
    fade->addAnimation(opacity);
    m_fade = fade;
    connect(fade, &QAbstractAnimation::finished, this, [this] { animationDidStop(); });
    fade->start();
}

double TWPlaceboActivityIndicatorView::progress() const
{
    // Once a stop's fade ends this drops to 0, even though strokeEnd sits at 1.
    return m_animating ? m_strokeEnd : 0;
}

void TWPlaceboActivityIndicatorView::setStrokeEnd(qreal strokeEnd)
{
    m_strokeEnd = strokeEnd;
    update();
}

void TWPlaceboActivityIndicatorView::setLineOpacity(qreal opacity)
{
    m_lineOpacity = opacity;
    update();
}

void TWPlaceboActivityIndicatorView::setupLine()
{
    // A fresh, invisible line; the start makes it visible.
    m_hasLine = true;
    m_strokeEnd = 1;
    m_lineOpacity = 0;
}

void TWPlaceboActivityIndicatorView::removeAnimations()
{
    delete m_growth;
    delete m_fade;
}

void TWPlaceboActivityIndicatorView::animationDidStop()
{
    // Only the end of a stop's fade leaves the line invisible.
    if (m_lineOpacity == 0) {
        m_animating = false;
        delete m_growth;
    }
}

void TWPlaceboActivityIndicatorView::paintEvent(QPaintEvent *)
{
    // Nothing is drawn before the first start, once the line has fully faded, or when it has no
    // length.
    if (!m_hasLine || m_lineOpacity <= 0 || m_strokeEnd <= 0)
        return;
    QPainter painter(this);
    QColor color = m_color;
    // The fade scales the colour's own alpha, so a half-transparent colour at opacity 0.5 draws at
    // a quarter.
    color.setAlphaF(color.alphaF() * m_lineOpacity);
    const qreal w = width();
    const qreal h = height();
    // Any direction other than Horizontal draws vertically, filling upwards from the bottom: with
    // a height of 44 and strokeEnd 0.5, the rect spans y 22 to 44 across the full width.
    if (m_direction == Horizontal)
        painter.fillRect(QRectF(0, 0, w * m_strokeEnd, h), color);
    else
        painter.fillRect(QRectF(0, h * (1 - m_strokeEnd), w, h * m_strokeEnd), color);
}
