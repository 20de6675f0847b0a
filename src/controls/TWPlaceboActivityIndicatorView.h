// Progress for work whose real progress is unknown: given the time the work is expected to take, a
// line grows quickly at first and then ever more slowly to 90 % of its length, waits there, and on
// stop runs to full length while fading out. The session cell uses a one-point horizontal line for
// a send: green while it runs, full and red after a failure.
//
// The growth and the fade are animations on this widget's `strokeEnd` (the drawn fraction) and
// `lineOpacity`, named "TWPlaceboProgressViewStrokeEndAnimation" and
// "TWPlaceboProgressViewFadeAnimation" (tests find them by name and move their clocks).
//
// Main thread only.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class QAbstractAnimation;
class QPropertyAnimation;

inline const QString TWPlaceboProgressViewStrokeEndAnimation =
    QStringLiteral("TWPlaceboProgressViewStrokeEndAnimation");
inline const QString TWPlaceboProgressViewFadeAnimation =
    QStringLiteral("TWPlaceboProgressViewFadeAnimation");

class TWPlaceboActivityIndicatorView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qreal strokeEnd READ strokeEnd WRITE setStrokeEnd)
    Q_PROPERTY(qreal lineOpacity READ lineOpacity WRITE setLineOpacity)
public:
    enum Direction : uint
    {
        Vertical = 0,   // bottom to top along the middle (any value but 1)
        Horizontal = 1, // left to right along the middle
    };

    // A 4 x 44 grey line taking 3 s.
    explicit TWPlaceboActivityIndicatorView(QWidget *parent = nullptr);
    TWPlaceboActivityIndicatorView(const QRect &frame, const QColor &color, double expectedCompletionTime,
                                   QWidget *parent = nullptr);
    ~TWPlaceboActivityIndicatorView() override;

    uint direction() const { return m_direction; }
    void setDirection(uint direction);
    // Seconds from 0 to 90 %.
    double expectedCompletionTime() const { return m_expectedCompletionTime; }
    const QColor &color() const { return m_color; }

    // Starts growing from `progress` (0..1) in `color`, over the share of the expected time still
    // left; a start while growing begins again from `progress`.
    void startAnimating(double progress, const QColor &color);
    void startAnimating(double progress = 0);
    // Runs the line to full length while it fades out in 0.5 s; nothing when it was never started.
    void stopAnimating();

    // The drawn fraction while animating; 0 otherwise.
    double progress() const;
    // From a start until the fade of a stop has finished.
    bool isAnimating() const { return m_animating; }

    qreal strokeEnd() const { return m_strokeEnd; }
    void setStrokeEnd(qreal strokeEnd);
    qreal lineOpacity() const { return m_lineOpacity; }
    void setLineOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setupLine();
    void removeAnimations();
    void animationDidStop();

    uint m_direction = Vertical;
    double m_expectedCompletionTime;
    QColor m_color;
    // Whether a line has been set up (by a start); before that there is nothing to draw or stop.
    bool m_hasLine = false;
    qreal m_strokeEnd = 1;
    qreal m_lineOpacity = 0;
    bool m_animating = false;
    QPointer<QPropertyAnimation> m_growth;
    QPointer<QAbstractAnimation> m_fade;
};
