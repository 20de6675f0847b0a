/*
 * Builds the section header band: the shared theme's header colours fill the widget's own
 * background, and one plain-text date label sits at the left of a horizontal layout, centred
 * vertically. setLabel writes the date, and prepareForReuse empties it after the base reset so a
 * recycled header shows no stale day.
 */
#include "Views/ClipSessionHeaderView.h"

#include "Views/TWTheme.h"

#include <QHBoxLayout>
#include <QLabel>

ClipSessionHeaderView::ClipSessionHeaderView(const QRect &frame, QWidget *parent)
    : TWCollectionReusableView(frame, parent), m_theme(&TWTheme::sharedTheme())
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, m_theme->sectionHeaderBackgroundColor());
    palette.setColor(QPalette::WindowText, m_theme->sectionHeaderTextColor());
    setPalette(palette);
    setAutoFillBackground(true);

    m_dateLabel = new QLabel(this);
    m_dateLabel->setTextFormat(Qt::PlainText);
    m_dateLabel->setFont(m_theme->sectionHeaderFont());
    auto *layout = new QHBoxLayout(this);
    // Only a ten-point left inset; with zero top and bottom margins, AlignVCenter centres the
    // label in the band's full height.
    layout->setContentsMargins(10, 0, 0, 0);
    layout->addWidget(m_dateLabel, 0, Qt::AlignVCenter);
}

void ClipSessionHeaderView::setLabel(const QString &text)
{
    m_dateLabel->setText(text);
}

void ClipSessionHeaderView::prepareForReuse()
{
    TWCollectionReusableView::prepareForReuse();
    m_dateLabel->setText(QString());
}
