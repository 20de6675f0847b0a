/*
 * Base screen: keeps the bar items as QPointer lists, so items deleted elsewhere drop out of what
 * the bar is given, takes new items in as hidden children of the screen, and emits
 * navigationItemChanged whenever the title or items change so the bar can refresh. The appearance
 * hooks and Escape do nothing unless a screen overrides them.
 */
#include "Controllers/TWViewController.h"

#include "Controllers/TWAccessibility.h"
#include "Controllers/TWNavigationController.h"

namespace {

// Skips items already destroyed, whose QPointer is null.
QList<QWidget *> livingItems(const QList<QPointer<QWidget>> &items)
{
    QList<QWidget *> result;
    for (const QPointer<QWidget> &item : items) {
        if (item)
            result.append(item.data());
    }
    return result;
}

} // namespace

TWViewController::TWViewController(QWidget *parent) : QWidget(parent)
{
    TWAccessibility::install();
}

TWViewController::~TWViewController()
{
    // Items the bar still holds belong to this screen and go with it.
    for (const QList<QPointer<QWidget>> *items : {&m_leftItems, &m_rightItems}) {
        for (const QPointer<QWidget> &item : *items)
            delete item.data();
    }
}

void TWViewController::setTitle(const QString &title)
{
    m_title = title;
    emit navigationItemChanged();
}

QList<QWidget *> TWViewController::leftBarButtonItems() const
{
    return livingItems(m_leftItems);
}

void TWViewController::setLeftBarButtonItems(const QList<QWidget *> &items)
{
    setItems(m_leftItems, items);
}

QList<QWidget *> TWViewController::rightBarButtonItems() const
{
    return livingItems(m_rightItems);
}

void TWViewController::setRightBarButtonItems(const QList<QWidget *> &items)
{
    setItems(m_rightItems, items);
}

void TWViewController::setItems(QList<QPointer<QWidget>> &slot, const QList<QWidget *> &items)
{
    for (QWidget *item : items) {
        // Items already children of this screen keep their visibility; others are taken over and
        // hidden until the bar shows them.
        if (item->parentWidget() != this) {
            item->setParent(this);
            item->hide();
        }
    }
    slot = {items.begin(), items.end()};
    emit navigationItemChanged();
}

TWNavigationController *TWViewController::navigationController() const
{
    return m_navigationController;
}

void TWViewController::viewWillAppear(bool) {}
void TWViewController::viewDidAppear(bool) {}
void TWViewController::viewWillDisappear(bool) {}
void TWViewController::viewDidDisappear(bool) {}

bool TWViewController::escapeKeyPressed()
{
    return false;
}
