/*
 * Paints a borderless antialiased ellipse filling the widget's rect in the set colour, over a
 * white auto-filled background.
 */
#include "Views/TWCircleView.h"

#include <QPainter>

TWCircleView::TWCircleView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    // The default empty frame is invalid, so geometry is then left to the parent or a layout.
    if (frame.isValid())
        setGeometry(frame);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
}

void TWCircleView::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void TWCircleView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}
