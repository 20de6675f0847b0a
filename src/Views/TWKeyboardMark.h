// The keyboard's place drawn over a control: a rounded frame in the tint (the palette's Highlight),
// laid as a sibling over what it marks so it scrolls and clips with it. It takes no input and no
// focus, so the pointer reaches what lies under it. The focus ring around a control reached by Tab
// and the current item of the list of sessions are such marks.
#pragma once

#include <QPainter>
#include <QWidget>

class TWKeyboardMark : public QWidget
{
public:
    // `name` is the mark's object name (what tests find it by); `lineWidth` in points.
    TWKeyboardMark(const QString &name, int lineWidth, QWidget *parent = nullptr)
        : QWidget(parent), m_lineWidth(lineWidth)
    {
        setObjectName(name);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    int lineWidth() const { return m_lineWidth; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), m_lineWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal inset = m_lineWidth / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 4, 4);
    }

private:
    int m_lineWidth;
};
