// The header over one day of the clip collection: a thin band with the day's date, pinned to the top
// while the day scrolls past (TWCollectionViewFlowLayout). The screen writes the date.
#pragma once

#include "Views/TWCollectionViewCell.h"

class QLabel;
class TWTheme;

inline const QString ClipSessionHeaderViewID = QStringLiteral("ClipSessionHeaderViewID");

class ClipSessionHeaderView : public TWCollectionReusableView
{
    Q_OBJECT
public:
    explicit ClipSessionHeaderView(const QRect &frame, QWidget *parent = nullptr);

    const TWTheme &theme() const { return *m_theme; }
    QLabel *dateLabel() const { return m_dateLabel; }

    void setLabel(const QString &text);
    void prepareForReuse() override;

private:
    const TWTheme *m_theme;
    QLabel *m_dateLabel;
};
