// A scrolling collection of cells in sections, laid out by TWCollectionViewFlowLayout, with a
// widget per cell in view and none for the rest.
//
// The list is a two-level Qt model: top-level rows are the sections, their children the items
// (TWSectionedListModel). Cells come from the data source, which takes them from
// dequeueReusableCell(): a cell that scrolls out of view waits in a pool under its reuse identifier
// and is handed to the next item that scrolls in, so a list of ten thousand sessions runs on the
// handful of cell widgets one screen holds. Section headers are pooled the same way.
//
// Model changes are gathered and laid out once, from the event loop (or at once by layoutIfNeeded());
// cells that stay in view across a change keep their widget (they are followed by persistent
// indexes), so a cell's own state (a swipe, a running progress line) survives a batch that moves it.
// A changed item (dataChanged) gets its cell asked for again. Scrolling moves the widgets at once.
//
// Input: the mouse wheel, and dragging with the left button through the view's pan recognizer
// (cells with their own pan, such as swipe-reveal cells, make it wait for theirs); a tap on a cell
// selects its item through the delegate. From the keyboard, the view keeps a current item, marked with
// a frame in the tint colour while the view has the focus: the arrows move it (Up and Down by a row of
// tiles, Left and Right by one item), Home and End to the first and last item, Page Up and Page Down by
// a screen; Return, Enter and Space select it as a tap does, and Delete hands it to the delegate's
// deleteItemAtIndexPath. The mark shows for the keyboard's user only, from the Tab key that reaches the
// view (keyboardReached) or the first key on the list (which only shows it) until the next tap, which
// makes the tapped item the current one. A focus that merely arrives shows nothing: Qt moves the focus
// off a widget that hides as if by Tab, so a reason tells nothing of how the user works. The scroll
// bar overlays the content, as on a phone, so the content keeps the view's whole width.
#pragma once

#include "Views/TWCollectionViewFlowLayout.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>

#include <functional>
#include <optional>

class QAbstractItemModel;
class TWCollectionReusableView;
class TWCollectionViewCell;
class TWCollectionViewDataSource;
class TWCollectionViewDelegate;
class TWGestureRecognizer;
class TWPanGestureRecognizer;
class TWTapGestureRecognizer;

class TWCollectionView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    using CellFactory = std::function<TWCollectionViewCell *(const QRect &frame)>;
    using ReusableViewFactory = std::function<TWCollectionReusableView *(const QRect &frame)>;

    explicit TWCollectionView(QWidget *parent = nullptr);
    ~TWCollectionView() override;

    // The model, data source and delegate are not owned and must outlive the view or be replaced.
    void setModel(QAbstractItemModel *model);
    QAbstractItemModel *model() const { return m_model; }
    void setDataSource(TWCollectionViewDataSource *dataSource);
    TWCollectionViewDataSource *dataSource() const { return m_dataSource; }
    void setDelegate(TWCollectionViewDelegate *delegate);
    TWCollectionViewDelegate *delegate() const { return m_delegate; }

    void registerCellFactory(const QString &identifier, CellFactory factory);
    template <class Cell> void registerCellClass(const QString &identifier)
    {
        registerCellFactory(identifier, [](const QRect &frame) { return new Cell(frame); });
    }
    void registerSectionHeaderFactory(const QString &identifier, ReusableViewFactory factory);
    template <class View> void registerSectionHeaderClass(const QString &identifier)
    {
        registerSectionHeaderFactory(identifier, [](const QRect &frame) { return new View(frame); });
    }

    // A cell of a registered kind for `indexPath`: one from the pool (prepared for reuse) or a new
    // one. Null for an identifier never registered.
    TWCollectionViewCell *dequeueReusableCell(const QString &identifier,
                                              const platform::IndexPath &indexPath);
    TWCollectionReusableView *dequeueReusableSectionHeader(const QString &identifier,
                                                           const platform::IndexPath &indexPath);

    const TWCollectionViewFlowLayout &collectionViewLayout() const { return m_layout; }
    // Every size, inset and header height is asked again at the next layout pass.
    void invalidateLayout();
    // Runs the pending layout pass now.
    void layoutIfNeeded();

    // The top of the visible area in the content.
    qreal contentOffsetY() const;
    void setContentOffsetY(qreal y);

    // While off, neither the wheel nor a drag scrolls.
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool enabled);

    TWPanGestureRecognizer *panGestureRecognizer() const { return m_pan; }

    QList<TWCollectionViewCell *> visibleCells() const;
    TWCollectionViewCell *cellForItemAtIndexPath(const platform::IndexPath &indexPath) const;
    std::optional<platform::IndexPath> indexPathForCell(const TWCollectionViewCell *cell) const;
    // The item under a point of the viewport.
    std::optional<platform::IndexPath> indexPathForItemAtPoint(const QPointF &viewportPoint) const;
    TWCollectionReusableView *sectionHeaderForSection(int section) const;

    // The item the keyboard is on; nothing before the view first had the focus or after the list
    // emptied. Setting it scrolls it into view.
    std::optional<platform::IndexPath> currentIndexPath() const;
    void setCurrentIndexPath(const platform::IndexPath &indexPath);
    // The frame marking the current item (shown while the view has the focus).
    QWidget *currentItemMark() const { return m_currentMark; }
    // The keyboard brought the focus here (Tab): the current item shows at once, as a first key would.
    void keyboardReached();

    // How many cell widgets this view has made so far.
    int numberOfCellsCreated() const { return m_cellsCreated; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct Shown
    {
        QPersistentModelIndex index;
        QPointer<TWCollectionReusableView> view;
        bool reload = false;
    };

    void scheduleLayout(bool geometryChanged);
    void prepareGeometry();
    void layoutVisibleViews();
    void recycle(TWCollectionReusableView *view);
    TWCollectionReusableView *dequeue(const QString &identifier, const platform::IndexPath &indexPath,
                                      bool header);
    std::optional<platform::IndexPath> indexPathOf(const QModelIndex &index) const;
    void markReloads(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void recycleAll();
    void didPan();
    void didTap();
    // The item a key moves the current one to; nothing when there is no item at all.
    std::optional<platform::IndexPath> itemForKey(int key) const;
    std::optional<platform::IndexPath> firstItem() const;
    std::optional<platform::IndexPath> lastItem() const;
    // The item nearest to the content point (x, y), looking further in `direction` (+1 down, -1 up).
    std::optional<platform::IndexPath> itemNear(qreal x, qreal y, int direction) const;
    void scrollToItem(const platform::IndexPath &indexPath);
    void placeCurrentMark();

    TWCollectionViewFlowLayout m_layout;
    QPointer<QAbstractItemModel> m_model;
    QList<QMetaObject::Connection> m_modelConnections;
    TWCollectionViewDataSource *m_dataSource = nullptr;
    TWCollectionViewDelegate *m_delegate = nullptr;

    QHash<QString, CellFactory> m_cellFactories;
    QHash<QString, ReusableViewFactory> m_headerFactories;
    QHash<QString, QList<TWCollectionReusableView *>> m_cellPool;
    QHash<QString, QList<TWCollectionReusableView *>> m_headerPool;
    QList<Shown> m_cells;
    QList<Shown> m_headers;
    int m_cellsCreated = 0;
    // The keyboard's item, followed through model changes; where it last was, for when its row goes.
    QPersistentModelIndex m_current;
    std::optional<platform::IndexPath> m_lastCurrent;
    QWidget *m_currentMark = nullptr;
    bool m_keyboardInUse = false;

    TWPanGestureRecognizer *m_pan = nullptr;
    TWTapGestureRecognizer *m_tap = nullptr;
    qreal m_panStartOffset = 0;
    bool m_scrollEnabled = true;
    bool m_geometryDirty = true;
    bool m_layoutPosted = false;
    bool m_inLayout = false;
};
