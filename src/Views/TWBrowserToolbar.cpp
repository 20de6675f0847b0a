/*
 * Builds the formatting bar as a row of tool buttons, each driven by a QAction whose trigger calls
 * one delegate method through a member pointer. Bold, italic, strikethrough and highlight sit on
 * the left and Done on the right, each titled in a font that previews its effect. Undo and redo
 * are made as actions but get no button. Painting adds only a light grey ground with a hairline
 * along the top edge.
 */
#include "Views/TWBrowserToolbar.h"

#include "Views/TWFonts.h"
#include "Views/TWTheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

TWBrowserToolbar::TWBrowserToolbar(QWidget *parent) : QWidget(parent)
{
    // Every action is parented to the toolbar, so it is deleted with it; the member pointer
    // chooses which delegate call that button's tap makes.
    m_doneButton = makeItem(tr("Done"), tr("Close the keyboard"),
                            &TWBrowserToolbarDelegate::browserToolbarDidTappedDoneButton);
    m_boldButton = makeItem(QStringLiteral("B"), tr("Bold"),
                            &TWBrowserToolbarDelegate::browserToolbarDidTappedBoldButton);
    m_italicButton = makeItem(QStringLiteral("I"), tr("Italic"),
                              &TWBrowserToolbarDelegate::browserToolbarDidTappedItalicButton);
    m_strokeButton = makeItem(QStringLiteral("S"), tr("Strikethrough"),
                              &TWBrowserToolbarDelegate::browserToolbarDidTappedStrikethroughButton);
    m_highlightButton = makeItem(QStringLiteral("H"), tr("Highlight"),
                                 &TWBrowserToolbarDelegate::browserToolbarDidTappedHighlightButton);
    m_undoButton =
        makeItem(tr("Undo"), tr("Undo"), &TWBrowserToolbarDelegate::browserToolbarDidTappedUndoButton);
    m_redoButton =
        makeItem(tr("Redo"), tr("Redo"), &TWBrowserToolbarDelegate::browserToolbarDidTappedRedoButton);
    // Undo and redo start disabled and are never put in the row; they exist only as actions for
    // other code to enable or trigger.
    m_undoButton->setEnabled(false);
    m_redoButton->setEnabled(false);

    // Each button's font comes from one 18-point base, so the title shows the format it applies;
    // the marker font is plain bold.
    QFont base = TWFonts::fontWithName(QStringLiteral("HelveticaNeue"), 18);
    QFont bold = base;
    bold.setBold(true);
    QFont italic = base;
    italic.setItalic(true);
    QFont stroke = base;
    stroke.setStrikeOut(true);
    QFont marker = base;
    marker.setBold(true);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(10);
    row->addWidget(buttonFor(m_boldButton, bold));
    row->addWidget(buttonFor(m_italicButton, italic));
    row->addWidget(buttonFor(m_strokeButton, stroke));
    QWidget *highlight = buttonFor(m_highlightButton, marker);
    // Only the highlight button gets a style sheet, giving it its own background, rounded corners
    // and black text.
    highlight->setStyleSheet(
        QStringLiteral("QToolButton { background: #fff200; border-radius: 4px; color: #000; }"));
    row->addWidget(highlight);
    // The stretch takes all spare width, which pushes Done to the right edge.
    row->addStretch(1);
    row->addWidget(buttonFor(m_doneButton, base));
}

QAction *TWBrowserToolbar::makeItem(const QString &text, const QString &toolTip,
                                    void (TWBrowserToolbarDelegate::*tap)(TWBrowserToolbar *))
{
    auto *action = new QAction(text, this);
    action->setToolTip(toolTip);
    // The delegate is read when the tap happens, not when the action is made, so a delegate set or
    // cleared later is honoured and a tap with none does nothing.
    connect(action, &QAction::triggered, this, [this, tap] {
        if (m_delegate)
            (m_delegate->*tap)(this);
    });
    return action;
}

QWidget *TWBrowserToolbar::buttonFor(QAction *action, const QFont &font)
{
    auto *button = new QToolButton(this);
    button->setDefaultAction(action);
    button->setFont(font);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus); // a tap must leave the focus in the page
    // 32 by 32 is the smallest tap target a button may shrink to.
    button->setMinimumSize(32, 32);
    QPalette palette = button->palette();
    // Titles take the theme's main colour through the palette rather than the style's default text
    // colour.
    palette.setColor(QPalette::ButtonText, TWTheme::sharedTheme().mainColor());
    button->setPalette(palette);
    return button;
}

QList<QAction *> TWBrowserToolbar::shownItems() const
{
    // Listed in the row's left-to-right order; undo and redo are left out because they have no
    // button.
    return {m_boldButton, m_italicButton, m_strokeButton, m_highlightButton, m_doneButton};
}

QSize TWBrowserToolbar::sizeHint() const
{
    return {320, kHeight};
}

void TWBrowserToolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xf7, 0xf7, 0xf7));
    painter.setPen(QColor(0xc8, 0xc8, 0xc8));
    painter.drawLine(rect().topLeft(), rect().topRight());
}
