/*
 * Builds a scrollable row of suggestion labels from a list of strings: a change of items, filter
 * or delegate reruns the filter, rebuilds every cell and lays them out with the pure placement
 * helper. Widths come from the delegate or from the cell font's metrics, and the strip's height
 * then fixes each cell's frame; afterwards only a change of height lays them out again. A cell
 * reports a tap on a release inside itself, and the strip passes the tapped item's text to the
 * delegate.
 */
#include "controls/TWAutoCompletionToolbar.h"

#include "Views/TWFonts.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QMouseEvent>

#include <cmath>

TWAutoCompletionToolbarLayout::Result TWAutoCompletionToolbarLayout::layout(const QList<qreal> &widths,
                                                                            qreal height) const
{
    Result result;
    // Items sit `spacing` from the left edge and `padding` apart, each inset `padding` top and
    // bottom. For example, widths 50 and 30 at height 44 give frames at x 10 and 66, 32 high, and
    // a content width of 92 + 20 - 6 = 106, which ends `spacing` past the last item. An empty list
    // still yields a width of 14.
    qreal offset = 0;
    for (const qreal width : widths) {
        result.frames.append(QRectF(std::ceil(spacing + offset), std::ceil(padding), std::ceil(width),
                                    std::ceil(height - 2 * padding)));
        offset += width + padding;
    }
    result.contentSize = QSizeF(offset + 2 * spacing - padding, height - 2 * padding);
    return result;
}

TWAutoCompletionToolbarCell::Appearance &TWAutoCompletionToolbarCell::appearance()
{
    // One shared instance, read only in the cell constructor, so a change reaches cells made
    // afterwards but not those already shown.
    static Appearance appearance;
    return appearance;
}

TWAutoCompletionToolbarCell::TWAutoCompletionToolbarCell(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    const Appearance &look = appearance();
    // Without a configured colour the text is plain blue, and it turns translucent white while
    // pressed.
    m_textColor = look.textColor.isValid() ? look.textColor : QColor(0, 0, 255);
    m_highlightedTextColor =
        look.highlightedTextColor.isValid() ? look.highlightedTextColor : QColor(255, 255, 255, 153);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setFont(textFont());
    setTextColor(m_textColor);
    setCursor(Qt::PointingHandCursor);
    setText(text);
}

QFont TWAutoCompletionToolbarCell::textFont()
{
    return TWFonts::fontWithName(QStringLiteral("HelveticaNeue"), 13);
}

void TWAutoCompletionToolbarCell::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press makes this label the receiver of the matching release.
    event->accept();
    setTextColor(m_highlightedTextColor);
}

void TWAutoCompletionToolbarCell::setTextColor(const QColor &color)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
}

void TWAutoCompletionToolbarCell::mouseReleaseEvent(QMouseEvent *event)
{
    setTextColor(m_textColor);
    // A release dragged outside the label restores the colour but reports no tap.
    if (rect().contains(event->position().toPoint()))
        emit tapped();
}

TWAutoCompletionToolbar::TWAutoCompletionToolbar(QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // A tap on a suggestion must leave the focus in the text being completed: a scroll area takes it
    // on a click, and the host hides the strip as soon as its text field loses it, before the tap's
    // release reaches the suggestion.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content keeps the size that relayout gives it, which may be wider than the strip, so the
    // strip scrolls sideways.
    setWidgetResizable(false);
    m_content = new QWidget;
    setWidget(m_content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    reloadData();
}

void TWAutoCompletionToolbar::setItems(const QStringList &items)
{
    m_items = items;
    reloadData();
}

void TWAutoCompletionToolbar::setFilter(const QString &filter)
{
    m_filter = filter;
    reloadData();
}

void TWAutoCompletionToolbar::setTextField(QLineEdit *textField)
{
    // Drops every connection from the previous field to this strip; the QPointer reads null if
    // that field was deleted.
    if (m_textField)
        disconnect(m_textField, nullptr, this, nullptr);
    m_textField = textField;
    if (textField)
        connect(textField, &QLineEdit::textChanged, this, &TWAutoCompletionToolbar::setFilter);
}

void TWAutoCompletionToolbar::setToolbarDelegate(TWAutoCompletionToolbarDelegate *delegate)
{
    m_delegate = delegate;
    reloadData();
}

QStringList TWAutoCompletionToolbar::filteredItems(const QStringList &items, const QString &filter,
                                                   TWAutoCompletionToolbar *toolbar,
                                                   TWAutoCompletionToolbarDelegate *delegate)
{
    // An empty filter keeps every item without asking the delegate.
    if (filter.isEmpty())
        return items;
    QStringList kept;
    for (const QString &item : items) {
        std::optional<bool> accepted;
        if (delegate)
            accepted = delegate->autoCompletionToolbarShouldAcceptObject(toolbar, item, filter);
        // The delegate's answer wins when it gives one; otherwise a case-insensitive substring
        // test decides, so the filter "ap" keeps both "Apple" and "grape".
        if (accepted ? *accepted : item.contains(filter, Qt::CaseInsensitive))
            kept.append(item);
    }
    return kept;
}

QSizeF TWAutoCompletionToolbar::sizeForItem(const QString &item)
{
    if (m_delegate) {
        if (std::optional<QSizeF> size = m_delegate->autoCompletionToolbarCellSizeWithObject(this, item))
            return *size;
    }
    const QFontMetricsF metrics(TWAutoCompletionToolbarCell::textFont());
    // The text is measured wrapped within a width of 280; the width is capped at 280 and 14 is
    // added, so a label 100 wide gets 114. The height is fixed at 32, and the layout uses only the
    // width.
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, 280, 32), Qt::TextWordWrap, item);
    return {std::min<qreal>(bounds.width(), 280) + 14, 32};
}

void TWAutoCompletionToolbar::reloadData()
{
    m_filteredItems = filteredItems(m_items, m_filter, this, m_delegate);
    // Every cell is made again on each reload, so nothing of an old cell's state survives.
    qDeleteAll(m_cells);
    m_cells.clear();
    for (const QString &item : std::as_const(m_filteredItems)) {
        auto *cell = new TWAutoCompletionToolbarCell(item, m_content);
        // The item is captured by value, so the tap reports the text this cell was built from.
        connect(cell, &TWAutoCompletionToolbarCell::tapped, this, [this, item] {
            if (m_delegate)
                m_delegate->autoCompletionToolbarDidSelectItemWithObject(this, item);
        });
        // Cells added to a parent that is already visible stay hidden until shown.
        cell->show();
        m_cells.append(cell);
    }
    relayout();
}

void TWAutoCompletionToolbar::relayout()
{
    QList<qreal> widths;
    for (const QString &item : std::as_const(m_filteredItems))
        widths.append(sizeForItem(item).width());
    const TWAutoCompletionToolbarLayout::Result result = m_layout.layout(widths, height());
    m_frames = result.frames;
    m_contentSize = result.contentSize;
    m_laidOutHeight = height();
    // Frames and cells both come from m_filteredItems in the same order, so index i of one matches
    // index i of the other.
    for (qsizetype i = 0; i < m_cells.size(); ++i)
        m_cells[i]->setGeometry(m_frames[i].toAlignedRect());
    // Only the width comes from the layout; the content takes the strip's full height.
    m_content->resize(static_cast<int>(std::ceil(m_contentSize.width())), height());
}

void TWAutoCompletionToolbar::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // Only a new height changes the placement; a wider or narrower strip just scrolls differently.
    if (height() != m_laidOutHeight)
        relayout();
}
