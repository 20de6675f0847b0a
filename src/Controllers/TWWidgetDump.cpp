/*
 * Writes a JSON snapshot of what is on screen to the file named by kVariable. A repeating timer
 * walks every top-level widget, adding an entry for each visible widget and for the rows of item
 * views that fall in their viewports, all with global rectangles. The text is written only when it
 * differs from the last successful write, so a reader sees a new file only when something moved or
 * changed.
 */
#include "Controllers/TWWidgetDump.h"

#include "Views/TWAttributedLabel.h"
#include "platform/FileWrite.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

const char kVariable[] = "TARNWICK_TEST_WIDGET_DUMP";
constexpr int kInterval = 200;    // ms
// Caps the rows listed under any one parent index, so a large model costs at most this many rows
// per parent.
constexpr int kMaxItemRows = 200; // per view and level

void addRect(QJsonObject &entry, const QRect &global)
{
    entry.insert(QStringLiteral("x"), global.x());
    entry.insert(QStringLiteral("y"), global.y());
    entry.insert(QStringLiteral("w"), global.width());
    entry.insert(QStringLiteral("h"), global.height());
}

void addItems(QJsonArray &out, const QAbstractItemView *view, const QModelIndex &parent, int depth)
{
    const QAbstractItemModel *model = view->model();
    // Depth 0 is the root's rows, 1 their children and 2 their grandchildren; deeper levels are
    // not listed.
    if (!model || depth > 2)
        return;
    const QRect shown = view->viewport()->rect();
    const int rows = std::min(model->rowCount(parent), kMaxItemRows);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        const QRect rect = view->visualRect(index);
        // visualRect is in viewport coordinates, so only rows overlapping the viewport's rectangle
        // are listed; rows scrolled out of sight are skipped.
        if (rect.isValid() && rect.intersects(shown)) {
            QJsonObject entry{{QStringLiteral("class"), QStringLiteral("item")},
                              {QStringLiteral("text"), index.data(Qt::DisplayRole).toString()},
                              {QStringLiteral("view"), QString::fromLatin1(view->metaObject()->className())}};
            // Mapped from the viewport, not the view, since that is the frame visualRect uses.
            addRect(entry, QRect(view->viewport()->mapToGlobal(rect.topLeft()), rect.size()));
            out.append(entry);
        }
        // Children are walked even when their parent row is not on screen.
        addItems(out, view, index, depth + 1);
    }
}

// A screen sliding in, or a cell swiped, is still moving: what the dump says of its place is over by
// the time a click gets there.
bool isMoving(const QWidget *window)
{
    const QList<QPropertyAnimation *> animations = window->findChildren<QPropertyAnimation *>();
    return std::any_of(animations.begin(), animations.end(), [](const QPropertyAnimation *animation) {
        // Only running position or geometry animations of widgets count; a fade or a colour change
        // does not move anything.
        return animation->state() == QAbstractAnimation::Running &&
               qobject_cast<const QWidget *>(animation->targetObject()) &&
               (animation->propertyName() == "pos" || animation->propertyName() == "geometry");
    });
}

// Whether the user sees the focused widget: the widget its window shows at its middle is it or a
// part of it (not a widget laid over it, nor nothing because its place is scrolled or clipped away).
bool isExposed(QWidget *widget)
{
    QWidget *window = widget->window();
    const QWidget *shown = window->childAt(widget->mapTo(window, widget->rect().center()));
    // No child at that point means the window itself shows there, which counts only when the
    // focused widget is the window.
    if (!shown)
        return widget == window;
    return shown == widget || widget->isAncestorOf(shown);
}

void addWidget(QJsonArray &out, QWidget *widget)
{
    // Returning here also skips the children, which a hidden parent hides too.
    if (!widget->isVisible())
        return;
    QJsonObject entry{{QStringLiteral("class"), QString::fromLatin1(widget->metaObject()->className())},
                      {QStringLiteral("enabled"), widget->isEnabled()},
                      {QStringLiteral("focus"), widget->hasFocus()}};
    if (widget->hasFocus())
        entry.insert(QStringLiteral("exposed"), isExposed(widget));
    if (!widget->objectName().isEmpty())
        entry.insert(QStringLiteral("name"), widget->objectName());
    if (!widget->accessibleName().isEmpty())
        entry.insert(QStringLiteral("accessible"), widget->accessibleName());
    if (!widget->toolTip().isEmpty())
        entry.insert(QStringLiteral("tip"), widget->toolTip());
    // The Qt "text" property covers labels, line edits and buttons; TWAttributedLabel's text is
    // read through its own accessor instead.
    QString text = widget->property("text").toString();
    if (const auto *label = qobject_cast<const TWAttributedLabel *>(widget))
        text = label->text();
    if (!text.isEmpty())
        entry.insert(QStringLiteral("text"), text);
    if (widget->isWindow()) {
        entry.insert(QStringLiteral("title"), widget->windowTitle());
        entry.insert(QStringLiteral("active"), widget->isActiveWindow());
        // What the window system last told Qt, for a test that finds the activation wrong.
        if (const QWindow *handle = widget->windowHandle(); handle && handle->handle())
            entry.insert(QStringLiteral("native"), QString::number(handle->winId()));
        entry.insert(QStringLiteral("focusWindow"),
                     widget->windowHandle() && widget->windowHandle() == QGuiApplication::focusWindow());
        entry.insert(QStringLiteral("applicationActive"),
                     QGuiApplication::applicationState() == Qt::ApplicationActive);
        if (isMoving(widget))
            entry.insert(QStringLiteral("moving"), true);
    }
    addRect(entry, QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    out.append(entry);
    if (const auto *view = qobject_cast<const QAbstractItemView *>(widget))
        addItems(out, view, view->rootIndex(), 0);
    for (QObject *child : widget->children()) {
        if (auto *childWidget = qobject_cast<QWidget *>(child))
            addWidget(out, childWidget);
    }
}

} // namespace

void TWWidgetDump::startIfRequested(QObject *parent)
{
    // An unset or empty variable leaves no timer behind.
    const QString path = qEnvironmentVariable(kVariable);
    if (path.isEmpty())
        return;
    auto *timer = new QTimer(parent);
    // Shared by every timeout of the lambda, which holds a copy of the pointer.
    auto last = std::make_shared<QByteArray>();
    QObject::connect(timer, &QTimer::timeout, timer, [path, last] {
        QJsonArray widgets;
        for (QWidget *window : QApplication::topLevelWidgets())
            addWidget(widgets, window);
        const QByteArray json = QJsonDocument(widgets).toJson(QJsonDocument::Compact);
        if (json == *last)
            return;
        // last changes only after a successful write, so a failed one is tried again on the next
        // tick.
        if (platform::writeFileAtomically(path, json))
            *last = json;
    });
    timer->start(kInterval);
}
