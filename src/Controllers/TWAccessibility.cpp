#include "Controllers/TWAccessibility.h"

#include "Controllers/TWSettingsViewController.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

namespace {

const char *const kPresentationOverlayName = "TWModalPresentationOverlay";

// A settings row: a button that opens its screen or mail, read as its caption with its value.
class SettingsRowInterface : public QAccessibleWidget
{
public:
    explicit SettingsRowInterface(TWSettingsCell *cell)
        : QAccessibleWidget(cell, cell->focusPolicy() == Qt::NoFocus ? QAccessible::Row : QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        auto *row = static_cast<TWSettingsCell *>(widget());
        if (t == QAccessible::Description && row->accessibleDescription().isEmpty()) {
            const QList<QLabel *> labels = row->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
            for (const QLabel *label : labels) {
                if (label != row->captionLabel() && label->property("tag").toInt() == 3)
                    return label->text();
            }
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (role() == QAccessible::Button)
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &name) override
    {
        if (name == pressAction() && role() == QAccessible::Button)
            static_cast<TWSettingsCell *>(widget())->activate();
        else
            QAccessibleWidget::doAction(name);
    }
};

// A window whose children lying under a presented screen (the screens of its navigation stack, the
// presentations below the top one) are left out: they stay shown, covered, and take no input.
class WindowInterface : public QAccessibleWidget
{
public:
    explicit WindowInterface(QWidget *window) : QAccessibleWidget(window, QAccessible::Window) {}

    int childCount() const override { return int(reachable().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> children = reachable();
        return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children.at(index))
                                                      : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(reachable().indexOf(child->object())) : -1;
    }

private:
    QList<QWidget *> reachable() const
    {
        QList<QWidget *> children;
        for (QObject *object : widget()->children()) {
            auto *child = qobject_cast<QWidget *>(object);
            if (!child || child->isWindow())
                continue;
            // Children are kept in stacking order: a shown presentation covers everything before it.
            if (child->objectName() == QLatin1String(kPresentationOverlayName) && child->isVisible())
                children.clear();
            children.append(child);
        }
        return children;
    }
};

// Asked for every object Qt is about to expose, some of them still being built or torn down (the web
// engine's items among them): only the class name Qt read is looked at before it is one of ours, all
// of them widgets.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object)
        return nullptr;
    if (className == QLatin1String("TWMainWindow"))
        return new WindowInterface(static_cast<QWidget *>(object));
    if (className == QLatin1String("TWSettingsCell"))
        return new SettingsRowInterface(static_cast<TWSettingsCell *>(object));
    if (className == QLatin1String("TWCollectionView"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::List);
    if (className == QLatin1String("ClipSessionViewCell"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::ListItem);
    return nullptr;
}

} // namespace

void TWAccessibility::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}
