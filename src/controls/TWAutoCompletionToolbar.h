// A one-line, horizontally scrolling strip of suggestions: the items that match the filter (the text
// typed so far), in the order given, each a tappable label. The delegate may decide matches and cell
// sizes and hears which item was tapped.
#pragma once

#include <QColor>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <QStringList>

#include <optional>

class QLineEdit;
class TWAutoCompletionToolbar;

class TWAutoCompletionToolbarDelegate
{
public:
    virtual ~TWAutoCompletionToolbarDelegate() = default;
    // Nothing: the strip's own case-insensitive match decides.
    virtual std::optional<bool> autoCompletionToolbarShouldAcceptObject(TWAutoCompletionToolbar *,
                                                                        const QString &, const QString &)
    {
        return std::nullopt;
    }
    virtual void autoCompletionToolbarDidSelectItemWithObject(TWAutoCompletionToolbar *, const QString &) {}
    // Nothing: the item's text width in the strip's font.
    virtual std::optional<QSizeF> autoCompletionToolbarCellSizeWithObject(TWAutoCompletionToolbar *,
                                                                          const QString &)
    {
        return std::nullopt;
    }
};

// The single-row placement, as a pure function of the item widths and the strip's height.
class TWAutoCompletionToolbarLayout
{
public:
    qreal padding = 6;
    qreal spacing = 10;

    struct Result
    {
        QList<QRectF> frames;
        QSizeF contentSize;
    };
    Result layout(const QList<qreal> &widths, qreal height) const;
};

class TWAutoCompletionToolbarCell : public QLabel
{
    Q_OBJECT
public:
    // The look of the cells made from then on, set once for the whole program (the window set-up
    // gives it the theme's main colour); invalid colours keep the cells' own.
    struct Appearance
    {
        QColor textColor;
        QColor highlightedTextColor;
    };
    static Appearance &appearance();

    explicit TWAutoCompletionToolbarCell(const QString &text, QWidget *parent = nullptr);
    static QFont textFont();
    QColor textColor() const { return m_textColor; }
    QColor highlightedTextColor() const { return m_highlightedTextColor; }

signals:
    void tapped();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setTextColor(const QColor &color);

    QColor m_textColor;
    QColor m_highlightedTextColor;
};

class TWAutoCompletionToolbar : public QScrollArea
{
    Q_OBJECT
public:
    explicit TWAutoCompletionToolbar(QWidget *parent = nullptr);

    const QStringList &items() const { return m_items; }
    void setItems(const QStringList &items);
    const QString &filter() const { return m_filter; }
    void setFilter(const QString &filter);
    const QStringList &filteredItems() const { return m_filteredItems; }
    // Optional source of the filter: its edits set it.
    void setTextField(QLineEdit *textField);
    // Not owned.
    void setToolbarDelegate(TWAutoCompletionToolbarDelegate *delegate);

    // The items of `items` that pass `filter`, in order.
    static QStringList filteredItems(const QStringList &items, const QString &filter,
                                     TWAutoCompletionToolbar *toolbar = nullptr,
                                     TWAutoCompletionToolbarDelegate *delegate = nullptr);
    QSizeF sizeForItem(const QString &item);

    const TWAutoCompletionToolbarLayout &toolbarLayout() const { return m_layout; }
    QList<QRectF> itemFrames() const { return m_frames; }
    QSizeF contentSize() const { return m_contentSize; }
    QList<TWAutoCompletionToolbarCell *> cells() const { return m_cells; }

    QSize sizeHint() const override { return {320, 44}; }

    // Rebuilds the filtered items and the cells.
    void reloadData();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    QStringList m_items;
    QStringList m_filteredItems;
    QString m_filter;
    QPointer<QLineEdit> m_textField;
    TWAutoCompletionToolbarDelegate *m_delegate = nullptr;
    TWAutoCompletionToolbarLayout m_layout;
    QList<QRectF> m_frames;
    QSizeF m_contentSize;
    QWidget *m_content;
    QList<TWAutoCompletionToolbarCell *> m_cells;
    int m_laidOutHeight = -1;
};
