// What a screen reader and a user under a dark desktop get from a screen: checks over a shown window.
//
// accessibilityProblems walks the window's accessibility tree as Qt hands it to the desktop's bridge
// (QAccessible, the tree AT-SPI serves): every control that takes the keyboard needs a name and a
// role, and nothing the user cannot see (hidden, of no size, clipped away or lying under another
// widget) may be offered as shown. contrastProblems reads the window's own pixels behind each text
// the screen shows and fails on text drawn in a colour close to its background.
#pragma once

#include "Views/TWAttributedLabel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QWebEngineView>
#include <QWidget>

#include <cmath>
#include <functional>
#include <map>

namespace uitest {

// A dark desktop's palette, as a dark platform theme hands it to the application.
inline QPalette darkPalette()
{
    QPalette dark;
    const QColor window(0x24, 0x24, 0x24), base(0x1e, 0x1e, 0x1e), text(0xee, 0xee, 0xee);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::WindowText, group == QPalette::Disabled ? QColor(0x80, 0x80, 0x80) : text);
        dark.setColor(group, QPalette::Base, base);
        dark.setColor(group, QPalette::AlternateBase, window);
        dark.setColor(group, QPalette::Text, group == QPalette::Disabled ? QColor(0x80, 0x80, 0x80) : text);
        dark.setColor(group, QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
        dark.setColor(group, QPalette::Button, QColor(0x35, 0x35, 0x35));
        dark.setColor(group, QPalette::ButtonText, text);
        dark.setColor(group, QPalette::BrightText, Qt::white);
        dark.setColor(group, QPalette::Light, QColor(0x50, 0x50, 0x50));
        dark.setColor(group, QPalette::Midlight, QColor(0x40, 0x40, 0x40));
        dark.setColor(group, QPalette::Mid, QColor(0x30, 0x30, 0x30));
        dark.setColor(group, QPalette::Dark, QColor(0x10, 0x10, 0x10));
        dark.setColor(group, QPalette::Shadow, Qt::black);
        dark.setColor(group, QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
        dark.setColor(group, QPalette::HighlightedText, Qt::white);
        dark.setColor(group, QPalette::ToolTipBase, QColor(0x30, 0x30, 0x30));
        dark.setColor(group, QPalette::ToolTipText, text);
        dark.setColor(group, QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
    }
    return dark;
}

// The desktop turns dark for the object's life (set before the program's screens are made, as a
// platform theme's palette is).
class DarkDesktop
{
public:
    DarkDesktop() : m_before(QApplication::palette()) { QApplication::setPalette(darkPalette()); }
    ~DarkDesktop() { QApplication::setPalette(m_before); }

private:
    QPalette m_before;
};

inline QString describe(const QWidget *widget)
{
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (widget->parentWidget())
        text.prepend(QString::fromLatin1(widget->parentWidget()->metaObject()->className()) + QLatin1Char('>'));
    if (!widget->objectName().isEmpty())
        text += QLatin1Char('#') + widget->objectName();
    if (!widget->accessibleName().isEmpty())
        text += QStringLiteral(" \"%1\"").arg(widget->accessibleName());
    else if (auto *button = qobject_cast<const QAbstractButton *>(widget); button && !button->text().isEmpty())
        text += QStringLiteral(" \"%1\"").arg(button->text());
    else if (auto *label = qobject_cast<const QLabel *>(widget); label && !label->text().isEmpty())
        text += QStringLiteral(" \"%1\"").arg(label->text().left(40));
    return text;
}

namespace detail {

inline bool related(const QWidget *a, const QWidget *b)
{
    return a == b || a->isAncestorOf(b) || b->isAncestorOf(a);
}

// The part of `widget` its ancestors leave in view, in `window`'s coordinates.
inline QRect shownRect(const QWidget *widget, const QWidget *window)
{
    QRect shown(widget->mapTo(window, QPoint()), widget->size());
    for (const QWidget *w = widget->parentWidget(); w && w != window; w = w->parentWidget())
        shown &= QRect(w->mapTo(window, QPoint()), w->size());
    return shown & window->rect();
}

// Lies in a scroll area's viewport: scrolled out of sight is no hiding (a reader scrolls to it).
inline bool insideScrolledContent(const QWidget *widget)
{
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(w->parentWidget()); area && area->viewport() == w)
            return true;
    }
    return false;
}

inline void walk(QAccessibleInterface *node, QWidget *window, QStringList &problems, int depth)
{
    if (!node || !node->isValid() || depth > 64)
        return;
    const QAccessible::State state = node->state();
    if (state.invisible)
        return;
    auto *widget = qobject_cast<QWidget *>(node->object());
    if (widget && widget != window) {
        const QString who = describe(widget);
        if (!widget->isVisible()) {
            problems << who + QStringLiteral(": hidden but exposed as shown");
            return;
        }
        const QRect shown = shownRect(widget, window);
        const bool readable = (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus ||
                              qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget);
        if (widget->width() <= 0 || widget->height() <= 0) {
            if (readable)
                problems << who + QStringLiteral(": of no size but exposed as shown");
        } else if (shown.isEmpty()) {
            if (!insideScrolledContent(widget))
                problems << who + QStringLiteral(": clipped away but exposed as shown");
        } else if (readable) {
            // What a reader reads out must be what the eye finds there, not something laid over it.
            QWidget *top = window->childAt(shown.center());
            if (top && !related(top, widget))
                problems << who + QStringLiteral(": lies under ") + describe(top);
        }
        const bool control = (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() &&
                             !widget->focusProxy();
        if (control) {
            if (node->text(QAccessible::Name).trimmed().isEmpty())
                problems << who + QStringLiteral(": takes the focus and has no name");
            const QAccessible::Role role = node->role();
            if (role == QAccessible::Client || role == QAccessible::NoRole || role == QAccessible::Pane)
                problems << who + QStringLiteral(": takes the focus and has no role");
        }
        // A page's own content is the web engine's to expose.
        if (qobject_cast<QWebEngineView *>(widget))
            return;
    }
    for (int i = 0; i < node->childCount(); ++i)
        walk(node->child(i), window, problems, depth + 1);
}

// WCAG's relative luminance and contrast ratio.
inline double luminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

inline double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text drawn in `area` against the area's most common colour (its ground): the
// strongest colour of its pixels inside a band of `inset` pixels along the edges, where rows, fields
// and frames draw their separators, borders and focus rings (a grey hairline under a row would
// otherwise pass for the text of a caption drawn in the ground's own shade).
inline double textContrast(const QImage &image, const QRect &area, int inset)
{
    std::map<QRgb, int> counts;
    QRect inside = area & image.rect();
    if (inside.width() > 4 * inset && inside.height() > 4 * inset)
        inside.adjust(inset, inset, -inset, -inset);
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    if (counts.empty())
        return 21;
    const QRgb ground =
        std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; })->first;
    double best = 1;
    for (const auto &[colour, count] : counts)
        best = std::max(best, contrast(colour, ground));
    return best;
}

// The texts a widget draws, each with its area in the widget's own coordinates: its own text, or for
// an item view each row it shows (in its viewport).
inline QList<QPair<QString, QRect>> shownTexts(QWidget *widget)
{
    QList<QPair<QString, QRect>> texts;
    const auto add = [&](const QString &what, const QRect &area) {
        if (!what.trimmed().isEmpty())
            texts.append({what, area});
    };
    if (auto *label = qobject_cast<QLabel *>(widget))
        add(label->text(), widget->contentsRect());
    else if (auto *attributed = qobject_cast<TWAttributedLabel *>(widget))
        add(attributed->text(), widget->contentsRect());
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        add(button->text(), widget->contentsRect());
    else if (auto *field = qobject_cast<QLineEdit *>(widget))
        add(field->text().trimmed().isEmpty() ? field->placeholderText() : field->text(), widget->contentsRect());
    else if (auto *view = qobject_cast<QAbstractItemView *>(widget); view && view->model()) {
        const QAbstractItemModel *model = view->model();
        std::function<void(const QModelIndex &)> rows = [&](const QModelIndex &parent) {
            for (int row = 0; row < model->rowCount(parent); ++row) {
                const QModelIndex index = model->index(row, 0, parent);
                const QRect shown = view->visualRect(index) & view->viewport()->rect();
                if (!shown.isEmpty())
                    add(index.data(Qt::DisplayRole).toString(),
                        QRect(view->viewport()->mapTo(widget, shown.topLeft()), shown.size()));
                if (model->hasChildren(index))
                    rows(index);
            }
        };
        rows(view->rootIndex());
    }
    return texts;
}

} // namespace detail

// Every problem the window's accessibility tree shows, one line each.
inline QStringList accessibilityProblems(QWidget *window)
{
    QStringList problems;
    detail::walk(QAccessible::queryAccessibleInterface(window), window, problems, 0);
    return problems;
}

// Every text of the shown window whose pixels hardly stand out from the ground behind them: its text
// colour (the strongest one of its pixels, away from its edges) does not reach a contrast ratio of
// `minimum` against the ground. Labels, buttons, fields, the sessions' texts and the rows of lists are
// read. Text in the ground's own shade (light text on the white rows, dark text in a black field) stays
// under 1.3:1; the look's own light green on white, its choice for bar buttons and the sign-in, and the
// statistics' light grey reach 1.8-1.9:1. `shot` is the window's picture (grab()).
inline QStringList contrastProblems(QWidget *window, const QImage &shot, double minimum = 1.5)
{
    QStringList problems;
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    const qreal scale = image.devicePixelRatio();
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisible() || !widget->isEnabled() || widget->visibleRegion().isEmpty())
            continue;
        for (const auto &[text, area] : detail::shownTexts(widget)) {
            // What shows of it, in the picture's pixels; covered parts are another widget's.
            const QRect shown = widget->visibleRegion().boundingRect() & area;
            if (shown.isEmpty())
                continue;
            const QRect inWindow(widget->mapTo(window, shown.topLeft()), shown.size());
            const QRect pixels(QPoint(qRound(inWindow.x() * scale), qRound(inWindow.y() * scale)),
                               QSize(qRound(inWindow.width() * scale), qRound(inWindow.height() * scale)));
            const double ratio = detail::textContrast(image, pixels, qMax(1, qRound(2 * scale)));
            if (ratio < minimum)
                problems << QStringLiteral("%1%2: text contrast %3:1")
                                .arg(describe(widget),
                                     qobject_cast<QAbstractItemView *>(widget)
                                         ? QStringLiteral(" row \"%1\"").arg(text.left(40))
                                         : QString())
                                .arg(ratio, 0, 'f', 2);
        }
    }
    return problems;
}

} // namespace uitest
