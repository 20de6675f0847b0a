/*
 * A banner that fills itself with the theme's error colour and lays two white plain-text labels
 * over it. setTitle and setMessage only change the label text. Each resize places the title as one
 * line of its font's height and the message in a box two line spacings tall below it, both inset
 * by kMargin on the left, top and right. The theme pointer refers to the shared theme, which lives
 * as long as the process.
 */
#include "Views/TWErrorMessageView.h"

#include "Views/TWFonts.h"
#include "Views/TWTheme.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>

namespace {

// Inset, in points, on the left, top and right of both labels.
constexpr int kMargin = 8;

// The plain-text format keeps markup-like text from being rendered as markup. QLabel draws its
// text in WindowText, so setting that role makes the text white.
QLabel *whiteLabel(QWidget *parent, const QFont &font)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    return label;
}

} // namespace

// The initialiser order follows declaration order: m_theme comes before the labels, so it is
// already set when their fonts are read from it.
TWErrorMessageView::TWErrorMessageView(QWidget *parent)
    : QWidget(parent), m_theme(&TWTheme::sharedTheme()),
      m_titleLabel(whiteLabel(this, TWFonts::fontWithSize(m_theme->interfaceFont(), 14))),
      m_messageLabel(whiteLabel(this, TWFonts::fontWithSize(m_theme->textFont(), 12)))
{
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

QString TWErrorMessageView::title() const
{
    return m_titleLabel->text();
}

void TWErrorMessageView::setTitle(const QString &title)
{
    m_titleLabel->setText(title);
}

QString TWErrorMessageView::message() const
{
    return m_messageLabel->text();
}

void TWErrorMessageView::setMessage(const QString &message)
{
    m_messageLabel->setText(message);
    // A tool tip guesses rich text from the text itself; the service's message is shown as written.
    m_messageLabel->setToolTip(message.isEmpty() ? QString()
                                                 : Qt::convertFromPlainText(message, Qt::WhiteSpaceNormal));
}

// The whole rect is filled on each paint, and the child labels draw over it.
void TWErrorMessageView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_theme->errorColor());
}

void TWErrorMessageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void TWErrorMessageView::relayout()
{
    // qMax keeps the width at zero when the banner is narrower than both margins: a 10-point
    // banner gives 0, not -6.
    const int width = qMax(0, this->width() - 2 * kMargin);
    const int titleHeight = QFontMetrics(m_titleLabel->font()).height();
    m_titleLabel->setGeometry(kMargin, kMargin, width, titleHeight);
    // Two lines of message at most; a longer one is cut there (the whole text is its tool tip).
    const int lines = 2 * QFontMetrics(m_messageLabel->font()).lineSpacing();
    // The message starts right under the title. With a 16-point line spacing, the box is 32 points
    // tall.
    m_messageLabel->setGeometry(kMargin, kMargin + titleHeight, width, lines);
}
