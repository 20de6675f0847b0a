/*
 * Stacks two self-shrinking labels from the top of the view. Setting a message gives each line its
 * fixed height, or zero when its text is empty, places both lines again and tells layouts that the
 * size hint changed. Each label paints itself at the largest pixel size, from its own down to half
 * of it, at which the text fits, and elides the text at the smallest size.
 */
#include "controls/TWProgressToolbarView.h"

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>

namespace {

// The smallest a line's font may shrink to, as a share of its own size; beyond that the text elides.
constexpr double kMinimumScale = 0.5;

// A centred one-line label whose font shrinks until the text fits its width.
class ShrinkingLabel : public QLabel
{
public:
    ShrinkingLabel(int pixelSize, bool bold, const QColor &color, QWidget *parent) : QLabel(parent)
    {
        QFont font = this->font();
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        setFont(font);
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, color);
        setPalette(palette);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QFont font = this->font();
        const int full = font.pixelSize();
        const int smallest = qMax(1, int(full * kMinimumScale));
        // Tries each size from full down to just above the floor: a full size of 14 gives a floor
        // of 7, so sizes 14 to 8 are tried.
        for (int size = full; size > smallest; --size) {
            font.setPixelSize(size);
            if (QFontMetrics(font).horizontalAdvance(text()) <= width())
                break;
        }
        // When no size tried fits, the floor size is used and the text is elided below.
        if (QFontMetrics(font).horizontalAdvance(text()) > width())
            font.setPixelSize(smallest);
        painter.setFont(font);
        painter.setPen(palette().color(QPalette::WindowText));
        const QString shown = QFontMetrics(font).elidedText(text(), Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignCenter, shown);
    }
};

} // namespace

TWProgressToolbarView::TWProgressToolbarView(QWidget *parent) : TWProgressToolbarView(QRect(), parent) {}

TWProgressToolbarView::TWProgressToolbarView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    m_messageLabel = new ShrinkingLabel(14, true, Qt::black, this);
    m_detailLabel = new ShrinkingLabel(13, false, Qt::gray, this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The default frame is invalid, which leaves the geometry to the host's layout.
    if (frame.isValid())
        setGeometry(frame);
    // Until the first setProgressMessage, both lines keep their full heights even though they are
    // empty.
    layoutLines();
}

void TWProgressToolbarView::setProgressMessage(const QString &message, const QString &detail)
{
    m_messageLabel->setText(message);
    m_detailLabel->setText(detail);
    m_messageHeight = message.isEmpty() ? 0 : kMessageHeight;
    m_detailHeight = detail.isEmpty() ? 0 : kDetailHeight;
    layoutLines();
    updateGeometry();
}

bool TWProgressToolbarView::isEmpty() const
{
    return m_messageLabel->text().isEmpty() && m_detailLabel->text().isEmpty();
}

QSize TWProgressToolbarView::sizeHint() const
{
    // The height is the sum of the line heights: 30 with both lines, 14 with a detail alone, 0
    // with neither.
    return {qMax(width(), 1), m_messageHeight + m_detailHeight};
}

QSize TWProgressToolbarView::minimumSizeHint() const
{
    return {0, m_messageHeight + m_detailHeight};
}

void TWProgressToolbarView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutLines();
}

void TWProgressToolbarView::layoutLines()
{
    // The message hangs from the top; the detail follows it and ends at the bottom.
    m_messageLabel->setGeometry(0, 0, width(), m_messageHeight);
    m_detailLabel->setGeometry(0, m_messageHeight, width(), m_detailHeight);
    // A line of zero height is also hidden.
    m_messageLabel->setVisible(m_messageHeight > 0);
    m_detailLabel->setVisible(m_detailHeight > 0);
}
