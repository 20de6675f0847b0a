// The formatting bar shown over the session page while it is edited: bold, italic, strikethrough and
// highlight on the left, done on the right. Undo and redo are kept (their state follows the page) but
// not shown. Every tap goes to the delegate, which runs it in the page.
#pragma once

#include <QAction>
#include <QPointer>
#include <QWidget>

class TWBrowserToolbar;

class TWBrowserToolbarDelegate
{
public:
    virtual ~TWBrowserToolbarDelegate() = default;
    virtual void browserToolbarDidTappedDoneButton(TWBrowserToolbar *toolbar) = 0;
    virtual void browserToolbarDidTappedStrikethroughButton(TWBrowserToolbar *toolbar) = 0;
    virtual void browserToolbarDidTappedBoldButton(TWBrowserToolbar *toolbar) = 0;
    virtual void browserToolbarDidTappedItalicButton(TWBrowserToolbar *toolbar) = 0;
    virtual void browserToolbarDidTappedUndoButton(TWBrowserToolbar *toolbar) = 0;
    virtual void browserToolbarDidTappedRedoButton(TWBrowserToolbar *toolbar) = 0;
    virtual void browserToolbarDidTappedHighlightButton(TWBrowserToolbar *toolbar) = 0;
};

class TWBrowserToolbar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    explicit TWBrowserToolbar(QWidget *parent = nullptr);

    // Not owned; the owner clears it before it goes.
    TWBrowserToolbarDelegate *delegate() const { return m_delegate; }
    void setDelegate(TWBrowserToolbarDelegate *delegate) { m_delegate = delegate; }

    QAction *doneButton() const { return m_doneButton; }
    QAction *boldButton() const { return m_boldButton; }
    QAction *italicButton() const { return m_italicButton; }
    QAction *strokeButton() const { return m_strokeButton; }
    QAction *highlightButton() const { return m_highlightButton; }
    QAction *undoButton() const { return m_undoButton; }
    QAction *redoButton() const { return m_redoButton; }

    // The shown items, left to right (spaces are not items).
    QList<QAction *> shownItems() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QAction *makeItem(const QString &text, const QString &toolTip,
                      void (TWBrowserToolbarDelegate::*tap)(TWBrowserToolbar *));
    QWidget *buttonFor(QAction *action, const QFont &font);

    TWBrowserToolbarDelegate *m_delegate = nullptr;
    QAction *m_doneButton;
    QAction *m_boldButton;
    QAction *m_italicButton;
    QAction *m_strokeButton;
    QAction *m_highlightButton;
    QAction *m_undoButton;
    QAction *m_redoButton;
};
