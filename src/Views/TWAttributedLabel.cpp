/*
 * Draws text made of runs with their own fonts and colours, wrapped at word boundaries (or
 * anywhere), limited to a number of lines and a height, with the last shown line elided when text
 * is left over. layoutLines() does the wrapping, and heightForWidthF(), visibleLines() and
 * paintEvent() all go through it, so the reported size, the listed lines and the drawing agree.
 * effectiveFormats() lays a run in the label's own font and colour under the text's runs. Each
 * setter returns early on an unchanged value, and otherwise asks for new geometry and a repaint.
 */
#include "Views/TWAttributedLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

// Runs are compared in order by start, length, font and foreground only, so texts differing in
// other format properties count as equal and setAttributedText() ignores the change.
bool operator==(const TWAttributedText &a, const TWAttributedText &b)
{
    if (a.text != b.text || a.formats.size() != b.formats.size())
        return false;
    for (qsizetype i = 0; i < a.formats.size(); ++i) {
        const QTextLayout::FormatRange &x = a.formats[i];
        const QTextLayout::FormatRange &y = b.formats[i];
        if (x.start != y.start || x.length != y.length || x.format.font() != y.format.font() ||
            x.format.foreground() != y.format.foreground())
            return false;
    }
    return true;
}

TWAttributedLabel::TWAttributedLabel(QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets layouts ask heightForWidth(), because the wrapped text's height depends on the width it
    // gets.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TWAttributedLabel::setAttributedText(const TWAttributedText &text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void TWAttributedLabel::setText(const QString &text)
{
    setAttributedText({text, {}});
}

void TWAttributedLabel::setNumberOfLines(int lines)
{
    if (lines == m_numberOfLines)
        return;
    m_numberOfLines = lines;
    updateGeometry();
    update();
}

void TWAttributedLabel::setMaximumTextHeight(qreal height)
{
    if (height == m_maximumTextHeight)
        return;
    m_maximumTextHeight = height;
    updateGeometry();
    update();
}

QList<QTextLayout::FormatRange> TWAttributedLabel::effectiveFormats() const
{
    // Text outside every run takes the label's own font and colour.
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat base;
    base.setFont(font());
    base.setForeground(palette().color(QPalette::WindowText));
    // The base run covers the whole text and comes first, so the text's own runs follow it in the
    // list.
    formats.append({0, int(m_text.text.size()), base});
    formats.append(m_text.formats);
    return formats;
}

QList<TWAttributedLabel::Line> TWAttributedLabel::layoutLines(qreal width, qreal maximumHeight) const
{
    QList<Line> lines;
    if (m_text.text.isEmpty() || width <= 0)
        return lines;
    // Line breaks in the text end lines; the layout wants them as line separators.
    QString text = m_text.text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    layout.setFormats(effectiveFormats());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        if (maximumHeight >= 0 && y + line.height() > maximumHeight) {
            // No room for this line: the one above ends the text, elided.
            if (!lines.isEmpty() && !lines.last().elided) {
                Line &previous = lines.last();
                // The rest runs from the previous line's start to the end of the text, with
                // separators turned to spaces, so elidedText() fits it all into a single line.
                QString rest = text.mid(previous.start);
                rest.replace(QChar::LineSeparator, QLatin1Char(' '));
                previous.text = QFontMetricsF(elisionFont()).elidedText(rest, Qt::ElideRight, width);
                previous.elided = true;
            }
            break;
        }
        // m_numberOfLines of 0 or less sets no limit. With 2, the second line (lines.size() is 1)
        // is the last one.
        const bool last = (m_numberOfLines > 0 && lines.size() + 1 == m_numberOfLines);
        const int end = line.textStart() + line.textLength();
        Line shown{text.mid(line.textStart(), line.textLength()), line.textStart(), y, line.height(), false};
        // The elided text is only needed when text remains past this line's end.
        if (last && end < text.size()) {
            // The rest of the text does not fit: the last line takes what fits of it and an ellipsis.
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            shown.text = QFontMetricsF(elisionFont()).elidedText(rest, Qt::ElideRight, width);
            shown.elided = true;
        }
        lines.append(shown);
        y += line.height();
        if (last)
            break;
    }
    layout.endLayout();
    return lines;
}

QFont TWAttributedLabel::elisionFont() const
{
    // The font of the text's end, which an elided line mostly shows.
    QFont last = font();
    for (const QTextLayout::FormatRange &range : m_text.formats) {
        // The last run in the list that reaches the text's end decides the font.
        if (range.start + range.length >= m_text.text.size())
            last = range.format.font();
    }
    return last;
}

qreal TWAttributedLabel::heightForWidthF(qreal width, qreal maximumHeight) const
{
    const QList<Line> lines = layoutLines(width, maximumHeight);
    // This is the bottom of the last line, rounded up; empty text or a width of 0 or less gives 0.
    return lines.isEmpty() ? 0 : std::ceil(lines.last().y + lines.last().height);
}

int TWAttributedLabel::heightForWidth(int width) const
{
    return int(heightForWidthF(width));
}

QStringList TWAttributedLabel::visibleLines() const
{
    QStringList texts;
    // This uses the same width and height limit as paintEvent(), so it lists exactly what is
    // drawn.
    for (const Line &line : layoutLines(width(), m_maximumTextHeight))
        texts.append(line.text);
    return texts;
}

void TWAttributedLabel::paintEvent(QPaintEvent *)
{
    const QList<Line> lines = layoutLines(width(), m_maximumTextHeight);
    if (lines.isEmpty())
        return;
    QPainter painter(this);
    const QList<QTextLayout::FormatRange> formats = effectiveFormats();
    for (const Line &line : lines) {
        // Each line is laid out again on its own so that its runs keep their fonts and colours; an
        // elided line keeps the runs of its start.
        QTextLayout layout(line.text, font());
        QList<QTextLayout::FormatRange> shifted;
        for (const QTextLayout::FormatRange &range : formats) {
            // Each run is clipped to the line's span and shifted to offsets within the line. For
            // example, a run over 5..15 on a line starting at 10 with 20 characters becomes 0..5.
            const int start = qMax(range.start, line.start) - line.start;
            const int end = qMin(range.start + range.length, line.start + int(line.text.size())) - line.start;
            if (end > start)
                shifted.append({start, end - start, range.format});
        }
        layout.setFormats(shifted);
        layout.beginLayout();
        QTextLine textLine = layout.createLine();
        // The line is already sized to fit, so an unbounded width keeps it from being wrapped
        // again.
        textLine.setLineWidth(1e6);
        textLine.setPosition(QPointF(0, 0));
        layout.endLayout();
        layout.draw(&painter, QPointF(0, line.y));
    }
}

void TWAttributedLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The base run and the line metrics come from the font and palette, so the height and the
    // drawing must be redone.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        updateGeometry();
        update();
    }
}
