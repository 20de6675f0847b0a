// A label for attributed text (runs of their own font and colour) in at most a given number of lines:
// words wrap at the label's width and the last line that fits ends in an ellipsis when text is left
// over. Its preferred height for a width is the height of the lines it would show, so a layout can
// size it the way a multi-line label sizes itself. The text is always plain text.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <QWidget>

struct TWAttributedText
{
    QString text;
    // Runs over `text` with their font and colour (QTextCharFormat::font and foreground).
    QList<QTextLayout::FormatRange> formats;

    friend bool operator==(const TWAttributedText &a, const TWAttributedText &b);
};

class TWAttributedLabel : public QWidget
{
    Q_OBJECT
public:
    explicit TWAttributedLabel(QWidget *parent = nullptr);

    const TWAttributedText &attributedText() const { return m_text; }
    void setAttributedText(const TWAttributedText &text);
    // Plain text in the label's font and text colour.
    void setText(const QString &text);
    QString text() const { return m_text.text; }

    // 0: as many lines as the text needs.
    int numberOfLines() const { return m_numberOfLines; }
    void setNumberOfLines(int lines);

    // Lines that would reach below this height are left out (the last one shown is elided); none
    // by default.
    qreal maximumTextHeight() const { return m_maximumTextHeight; }
    void setMaximumTextHeight(qreal height);

    // The height of the lines shown at `width` (within `maximumHeight` when it is not negative).
    qreal heightForWidthF(qreal width) const { return heightForWidthF(width, m_maximumTextHeight); }
    qreal heightForWidthF(qreal width, qreal maximumHeight) const;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

    // The lines shown at the current width, as drawn (the last one elided when text is left over).
    QStringList visibleLines() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Line
    {
        QString text;
        int start;
        qreal y;
        qreal height;
        bool elided;
    };
    QList<Line> layoutLines(qreal width, qreal maximumHeight) const;
    QList<QTextLayout::FormatRange> effectiveFormats() const;
    QFont elisionFont() const;

    TWAttributedText m_text;
    int m_numberOfLines = 1;
    qreal m_maximumTextHeight = -1;
};
