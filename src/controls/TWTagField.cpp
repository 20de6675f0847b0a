/*
 * Runs a tag-entry widget: a tag icon, one painted bubble per tag and a line edit, flowed left to
 * right over as many rows as needed. TWTagField keeps the tag names and their bubbles as two
 * parallel lists. Every change to them, to the input's minimum width or to the field's size goes
 * through relayout(), which passes the item widths to TWTagFieldLayout and places each child at
 * the frame it returns. The input reports Return, a typed comma and a backspace in empty text to
 * the field, which asks the delegate before adding or removing a typed tag and tells it
 * afterwards.
 */
#include "controls/TWTagField.h"

#include "Views/TWFonts.h"
#include "Views/TWTemplateImage.h"
#include "Views/TWTheme.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

// ---- layout ------------------------------------------------------------------------------------

TWTagFieldLayout::Result TWTagFieldLayout::layout(const QList<QList<qreal>> &widths, qreal fieldWidth) const
{
    Result result;
    // The next free x of each row; rows are not reset between sections, so the tags continue after
    // the icon and the input after the last tag.
    QList<qreal> nextXForRow;
    int row = 0;
    for (qsizetype section = 0; section < widths.size(); ++section) {
        QList<QRectF> frames;
        for (const qreal width : widths[section]) {
            qreal x = row < nextXForRow.size() ? std::ceil(nextXForRow[row]) : 0;
            qreal y = std::ceil(lineSpacing + row * (lineSpacing + itemHeight));
            const qreal w = std::ceil(width);
            // An item wraps when it plus the spacing after it would pass the right edge. With
            // field width 200, spacing 4 and item height 20: icon 24 gives (0,4,24,20) and next x
            // 28; a 100-wide tag gives (28,4,100,20) and next x 132; the input's 80 would end at
            // 216, so it wraps to row 1 at (0,28) and takes the whole 200.
            if (x + w + interitemSpacing > fieldWidth) {
                ++row;
                x = 0;
                y = std::ceil(y + lineSpacing + itemHeight);
            }
            const bool isInput = section == 2;
            // The input's width in `widths` is only what it needs on its row, and it stretches to
            // the right edge; other items are clipped to the space left.
            const qreal itemWidth = isInput ? std::ceil(fieldWidth - x) : std::min(w, fieldWidth - x);
            frames.append(QRectF(x, y, itemWidth, itemHeight));
            while (nextXForRow.size() <= row)
                nextXForRow.append(0);
            nextXForRow[row] = x + itemWidth + interitemSpacing;
        }
        result.frames.append(frames);
    }
    // The content height counts a line spacing above each row but none below the last: two rows
    // give 2 × (4 + 20) = 48.
    result.numberOfRows = row;
    result.contentSize = QSizeF(fieldWidth, (row + 1) * (lineSpacing + itemHeight));
    return result;
}

// ---- cells -------------------------------------------------------------------------------------

TWTagCell::Appearance &TWTagCell::appearance()
{
    static Appearance appearance;
    return appearance;
}

TWTagCell::TWTagCell(const QString &name, QWidget *parent) : QLabel(parent)
{
    const Appearance &look = appearance();
    // Unset (invalid) colours in the shared appearance fall back to fixed colours.
    m_backgroundColor =
        look.backgroundColor.isValid() ? look.backgroundColor : QColor::fromRgbF(0, 0.478f, 1.0f);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setFont(textFont());
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, look.textColor.isValid() ? look.textColor : QColor(255, 255, 255));
    setPalette(palette);
    setTagName(name);
}

QFont TWTagCell::textFont()
{
    // sizeWithTagName measures with this same font, so measured widths match what the bubble
    // draws.
    if (appearance().hasTextFont)
        return appearance().textFont;
    return TWFonts::fontWithName(QStringLiteral("HelveticaNeue"), kDefaultFontSize);
}

QSizeF TWTagCell::sizeWithTagName(const QString &name)
{
    // A null name measures as padding only; an empty but non-null name goes through the metrics
    // and still gets the font's line height.
    if (name.isNull())
        return {2 * kPadding, 2 * kPadding};
    const QFontMetricsF metrics(textFont());
    return {metrics.horizontalAdvance(name) + 2 * kPadding, metrics.height() + 2 * kPadding};
}

void TWTagCell::paintEvent(QPaintEvent *event)
{
    {
        // The painter is closed in its own scope before QLabel::paintEvent opens another on the
        // same widget, since a widget takes one active painter at a time; the rounded background
        // ends up under the text.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_backgroundColor);
        painter.drawRoundedRect(QRectF(rect()), kPadding, kPadding);
    }
    QLabel::paintEvent(event);
}

TWTagIconCell::Appearance &TWTagIconCell::appearance()
{
    static Appearance appearance;
    return appearance;
}

namespace {

QPixmap tagIcon(const QColor &color)
{
    const QImage &image = TWTagIconCell::appearance().image;
    // A program-wide image, once set, is tinted with the given colour instead of drawing the
    // shape.
    if (!image.isNull())
        return TWTemplateImage::tinted(image, color);
    const QSizeF size = TWTagField::iconSize();
    const qreal ratio = 2;
    // Drawn at twice the resolution with a matching device pixel ratio: the 24 by 20 icon is a 48
    // by 40 pixmap.
    QPixmap pixmap((size * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A luggage tag: a pointed label with a hole.
    const qreal w = size.width() - 4, h = size.height();
    // The shape stops 4 points short of the icon's width, leaving the space iconSize adds after
    // the picture.
    QPainterPath path;
    path.moveTo(1, h * 0.5);
    path.lineTo(w * 0.35, h * 0.2);
    path.lineTo(w, h * 0.2);
    path.lineTo(w, h * 0.8);
    path.lineTo(w * 0.35, h * 0.8);
    path.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(QPointF(w * 0.38, h * 0.5), 1.6, 1.6);
    // Subtracting the hole leaves it transparent.
    painter.fillPath(path.subtracted(hole), color);
    return pixmap;
}

} // namespace

TWTagInputField::TWTagInputField(TWTagField *field) : QLineEdit(field), m_field(field)
{
    setFrame(false);
    setPlaceholderText(TWTagField::tr("Tags"));
    setFont(TWTagCell::textFont());
}

void TWTagInputField::keyPressEvent(QKeyEvent *event)
{
    // With text or a selection, backspace edits as usual instead of removing a tag.
    if (event->key() == Qt::Key_Backspace && text().isEmpty() && !hasSelectedText()) {
        m_field->inputDidBackspaceWhenEmpty();
        return;
    }
    // Return and Enter are consumed here, so the line edit never sees them; the field's answer is
    // ignored.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_field->inputShouldReturn();
        return;
    }
    // Only a lone typed comma ends a tag; pasted text keeps its commas.
    if (event->text() == QLatin1String(",")) {
        m_field->inputShouldReturn();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// ---- field -------------------------------------------------------------------------------------

TWTagField::TWTagField(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // Rows are as tall as a bubble in the current font, measured with a single space.
    m_layout.itemHeight = std::ceil(TWTagCell::sizeWithTagName(QStringLiteral(" ")).height());
    m_icon = new QLabel(this);
    m_icon->setPixmap(tagIcon(TWTheme::sharedTheme().mainColor()));
    m_icon->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_input = new TWTagInputField(this);
    setFocusProxy(m_input);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // This first layout runs at the widget's initial width; resizeEvent lays out again once it has
    // its real one.
    relayout();
}

QSizeF TWTagField::iconSize()
{
    // The icon's picture is 20 by 20; 4 points of space follow it.
    return {20 + 4, 20};
}

void TWTagField::setTags(const QStringList &tags)
{
    // Every bubble is rebuilt and tagsChanged is emitted even for an identical list; the delegate
    // is not asked.
    qDeleteAll(m_cells);
    m_cells.clear();
    m_tags = tags;
    for (const QString &tag : tags) {
        auto *cell = new TWTagCell(tag, this);
        // Children added after the field is shown stay hidden until shown.
        cell->show();
        m_cells.append(cell);
    }
    relayout();
    emit tagsChanged();
}

void TWTagField::addTag(const QString &name, bool selectInputField)
{
    // No check for duplicates or empty names and no delegate call here: only typed text goes
    // through the delegate.
    m_tags.append(name);
    auto *cell = new TWTagCell(name, this);
    cell->show();
    m_cells.append(cell);
    if (selectInputField)
        m_input->setFocus();
    relayout();
    emit tagsChanged();
}

void TWTagField::removeLastTag(bool selectInputField)
{
    if (m_tags.isEmpty())
        return;
    m_tags.removeLast();
    // m_tags and m_cells must stay the same length, since relayout places cells by index into the
    // tag frames.
    delete m_cells.takeLast();
    if (selectInputField)
        m_input->setFocus();
    relayout();
    emit tagsChanged();
}

void TWTagField::commit()
{
    // Text still in the input becomes a tag as with Return, delegate included.
    m_input->clearFocus();
    inputShouldReturn();
    relayout();
}

void TWTagField::setMinimumWidthForInputField(qreal width)
{
    m_minimumWidthForInputField = width;
    relayout();
}

void TWTagField::inputDidBackspaceWhenEmpty()
{
    // With no tags, backspace only leaves the input.
    if (m_tags.isEmpty()) {
        m_input->clearFocus();
        return;
    }
    // Copied before removal so the delegate's after-call still gets the name.
    const QString last = m_tags.last();
    if (m_delegate && !m_delegate->tagFieldWillRemoveTag(this, last))
        return;
    removeLastTag(true);
    if (m_delegate)
        m_delegate->tagFieldDidRemovedTag(this, last);
}

bool TWTagField::inputShouldReturn()
{
    // Text of only spaces counts as empty and ends editing.
    const QString name = m_input->text().trimmed();
    if (name.isEmpty()) {
        m_input->clearFocus();
        return true;
    }
    // Without a delegate every name is accepted. A refused name stays in the input; the result is
    // false either way, true only for empty text.
    if (!m_delegate || m_delegate->tagFieldWillAddTag(this, name)) {
        m_input->clear();
        addTag(name, true);
        if (m_delegate)
            m_delegate->tagFieldDidAddedTag(this, name);
    }
    return false;
}

QList<QList<qreal>> TWTagField::itemWidths() const
{
    QList<qreal> tagWidths;
    for (const QString &tag : m_tags)
        tagWidths.append(TWTagCell::sizeWithTagName(tag).width());
    // Three sections, as TWTagFieldLayout expects: the icon, one width per tag, the input's
    // minimum width.
    return {{iconSize().width()}, tagWidths, {m_minimumWidthForInputField}};
}

void TWTagField::relayout()
{
    const TWTagFieldLayout::Result result = m_layout.layout(itemWidths(), width());
    m_frames = result.frames;
    const QRectF icon = m_frames[0][0];
    m_icon->setGeometry(icon.toAlignedRect());
    for (qsizetype i = 0; i < m_cells.size(); ++i)
        m_cells[i]->setGeometry(m_frames[1][i].toAlignedRect());
    m_input->setGeometry(m_frames[2][0].toAlignedRect());
    // updateGeometry, which makes the parent layout ask heightForWidth again, runs only for a
    // height change, since the width follows the field's own; the delegate hears any change.
    if (result.contentSize != m_contentSize) {
        const bool heightChanged = result.contentSize.height() != m_contentSize.height();
        m_contentSize = result.contentSize;
        if (heightChanged)
            updateGeometry();
        if (m_delegate)
            m_delegate->tagFieldSizeDidChanged(this, m_contentSize);
    }
}

QSize TWTagField::sizeHint() const
{
    // Before the field has a width, the hint is worked out for 320.
    return {320, heightForWidth(width() > 0 ? width() : 320)};
}

QSize TWTagField::minimumSizeHint() const
{
    // Room for the icon beside the input's minimum: 24 + 80 = 104 by default.
    return {static_cast<int>(iconSize().width() + m_minimumWidthForInputField), heightForWidth(width())};
}

int TWTagField::heightForWidth(int width) const
{
    // One more line spacing is added below the last row: one row of height 20 gives 24 + 4 = 28.
    return static_cast<int>(
        std::ceil(m_layout.layout(itemWidths(), width).contentSize.height() + m_layout.lineSpacing));
}

void TWTagField::resizeEvent(QResizeEvent *)
{
    relayout();
}

void TWTagField::mousePressEvent(QMouseEvent *)
{
    // A press on the field itself moves focus to the input.
    m_input->setFocus();
}
