// A filled circle: the oval inscribed in the view's bounds, painted in `color` on a white ground.
#pragma once

#include <QColor>
#include <QWidget>

class TWCircleView : public QWidget
{
    Q_OBJECT
public:
    explicit TWCircleView(const QRect &frame = {}, QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    // Repaints with the new colour.
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color = Qt::blue;
};
