#include "Views/TWCollectionViewCell.h"

TWCollectionReusableView::TWCollectionReusableView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    // A scroll area's viewport paints with the Base role; views inside it would inherit that and lose
    // the Window colours they set.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    setGeometry(frame);
}

void TWCollectionReusableView::prepareForReuse() {}

TWCollectionViewCell::TWCollectionViewCell(const QRect &frame, QWidget *parent)
    : TWCollectionReusableView(frame, parent), m_contentView(new QWidget(this))
{
    m_contentView->setGeometry(rect());
}

void TWCollectionViewCell::resizeEvent(QResizeEvent *event)
{
    TWCollectionReusableView::resizeEvent(event);
    m_contentView->setGeometry(m_contentView->x(), m_contentView->y(), width(), height());
}
