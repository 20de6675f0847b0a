/*
 * Puts checkable tool buttons in a row with no gaps, each with its position as its group id. The
 * group's checked id is therefore the selected index, and its click signal carries that index to
 * valueChanged.
 */
#include "controls/TWSegmentedControl.h"

#include "Views/TWColorHelpers.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

TWSegmentedControl::TWSegmentedControl(const QStringList &imageNames, QWidget *parent)
    : QWidget(parent), m_group(new QButtonGroup(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const QString &name : imageNames) {
        QToolButton *button = modeButtonWithImageNamed(name, this);
        button->setCheckable(true);
        m_group->addButton(button, int(m_segments.size()));
        m_segments.append(button);
        layout->addWidget(button);
    }
    m_group->setExclusive(true);
    connect(m_group, &QButtonGroup::idClicked, this, &TWSegmentedControl::valueChanged);
}

int TWSegmentedControl::selectedSegmentIndex() const
{
    return m_group->checkedId();
}

void TWSegmentedControl::setSelectedSegmentIndex(int index)
{
    // An index with no button leaves the selection unchanged.
    if (QAbstractButton *button = m_group->button(index))
        button->setChecked(true);
}
