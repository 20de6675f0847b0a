// A row of exclusive template-image buttons, one of which is selected (the list/tiles switch of the
// collection screen's bar).
#pragma once

#include <QList>
#include <QWidget>

class QButtonGroup;
class QToolButton;

class TWSegmentedControl : public QWidget
{
    Q_OBJECT
public:
    // One segment per bundle image name, in order.
    explicit TWSegmentedControl(const QStringList &imageNames, QWidget *parent = nullptr);

    int numberOfSegments() const { return int(m_segments.size()); }
    QToolButton *segment(int index) const { return m_segments.value(index); }

    // -1 when none is selected.
    int selectedSegmentIndex() const;
    // Selects without telling: valueChanged comes only from the user's choice.
    void setSelectedSegmentIndex(int index);

signals:
    void valueChanged(int index);

private:
    QButtonGroup *m_group;
    QList<QToolButton *> m_segments;
};
