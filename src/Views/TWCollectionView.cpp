/*
 * Shows a two-level model as a scrolling grid of widgets: top-level rows are sections, each with a
 * header, and their child rows are the items. Model signals only post one deferred layout pass;
 * the pass gives section sizes to the flow layout and sets the scroll bar's range, then places
 * widgets for whatever lies in view. Cell and header widgets come from the data source, which
 * takes them from pools keyed by reuse identifier, and they go back to those pools once they leave
 * view. The scroll bar's value is the content offset, and moving it re-places widgets instead of
 * scrolling pixels. Keyboard focus follows a current item, tracked by a persistent index and shown
 * by a mark widget.
 */
#include "Views/TWCollectionView.h"

#include "Views/TWCollectionViewCell.h"
#include "Views/TWCollectionViewDelegate.h"
#include "Views/TWGestureRecognizer.h"
#include "Views/TWKeyboardMark.h"
#include "platform/Logging.h"

#include <QAbstractItemModel>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QScrollBar>
#include <QSet>
#include <QWheelEvent>

#include <cmath>

using platform::IndexPath;

namespace {

// Scroll bars that float over the content and show while it scrolls, as on a phone: the content
// keeps the view's full width (a 320-point list holds 304-point rows).
class OverlayScrollBarStyle : public QProxyStyle
{
public:
    // Answering 1 to the transient hint gives the floating bar; every other hint is left to the
    // base style.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ScrollBar_Transient)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Packs section into the high 32 bits and row into the low 32, so each index path gets its own
// key: section 2, row 5 gives 0x0000000200000005.
quint64 keyOf(const IndexPath &path)
{
    return (quint64(path.section) << 32) | path.row;
}

// Turns a content-space frame into viewport space by subtracting the scroll offset and rounding:
// content y 500 at offset 320 gives viewport y 180.
QRect viewportFrame(const QRectF &contentFrame, qreal offsetY)
{
    return QRect(qRound(contentFrame.x()), qRound(contentFrame.y() - offsetY), qRound(contentFrame.width()),
                 qRound(contentFrame.height()));
}

} // namespace

TWCollectionView::TWCollectionView(QWidget *parent) : QAbstractScrollArea(parent)
{
    // The style is parented to the view, so it is deleted with it; the scroll bar gets it too
    // because the bar asks its own style for the transient hint.
    auto *style = new OverlayScrollBarStyle;
    style->setParent(this);
    setStyle(style);
    verticalScrollBar()->setStyle(style);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // An arrow step or wheel notch moves 20 pixels.
    verticalScrollBar()->setSingleStep(20);

    // The pan is installed last so that it sees a drag before the tap does (filters installed later
    // run first); once it scrolls, the tap sees nothing more of that press.
    m_tap = new TWTapGestureRecognizer(viewport());
    m_pan = new TWPanGestureRecognizer(viewport());
    connect(m_pan, &TWGestureRecognizer::stateChanged, this, [this] { didPan(); });
    connect(m_tap, &TWGestureRecognizer::stateChanged, this, [this] { didTap(); });
    setFocusPolicy(Qt::StrongFocus);
    // Over the current item; the cells' taps pass through it.
    m_currentMark = new TWKeyboardMark(QStringLiteral("CurrentItemMark"), 3, viewport());
    m_currentMark->hide();
}

TWCollectionView::~TWCollectionView() = default;

// Old connections are dropped and shown views are recycled before the switch, because their
// persistent indexes belong to the old model.
void TWCollectionView::setModel(QAbstractItemModel *model)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    recycleAll();
    m_model = model;
    if (model) {
        // Inserts, removes, moves and layout changes alter section and item counts, so they
        // rebuild geometry.
        const auto structureChanged = [this] { scheduleLayout(true); };
        m_modelConnections = {
            connect(model, &QAbstractItemModel::rowsInserted, this, structureChanged),
            connect(model, &QAbstractItemModel::rowsRemoved, this, structureChanged),
            connect(model, &QAbstractItemModel::rowsMoved, this, structureChanged),
            connect(model, &QAbstractItemModel::layoutChanged, this, structureChanged),
            connect(model, &QAbstractItemModel::modelReset, this,
                    [this] {
                        // After a reset every persistent index is invalid, so all shown views go
                        // back to the pools at once.
                        recycleAll();
                        scheduleLayout(true);
                    }),
            connect(model, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                        // Changed data leaves geometry alone; only the cells in the changed range
                        // are marked, so the next pass recycles them and asks the data source
                        // again.
                        markReloads(topLeft, bottomRight);
                        scheduleLayout(false);
                    }),
        };
    }
    scheduleLayout(true);
}

void TWCollectionView::setDataSource(TWCollectionViewDataSource *dataSource)
{
    // Views made by the previous data source are recycled; sizes come from the model and delegate,
    // so geometry is kept.
    m_dataSource = dataSource;
    recycleAll();
    scheduleLayout(false);
}

void TWCollectionView::setDelegate(TWCollectionViewDelegate *delegate)
{
    // The delegate may supply item, inset and header sizes, so geometry is recomputed.
    m_delegate = delegate;
    scheduleLayout(true);
}

void TWCollectionView::registerCellFactory(const QString &identifier, CellFactory factory)
{
    m_cellFactories.insert(identifier, std::move(factory));
}

void TWCollectionView::registerSectionHeaderFactory(const QString &identifier, ReusableViewFactory factory)
{
    m_headerFactories.insert(identifier, std::move(factory));
}

TWCollectionViewCell *TWCollectionView::dequeueReusableCell(const QString &identifier,
                                                            const IndexPath &indexPath)
{
    return static_cast<TWCollectionViewCell *>(dequeue(identifier, indexPath, false));
}

TWCollectionReusableView *TWCollectionView::dequeueReusableSectionHeader(const QString &identifier,
                                                                         const IndexPath &indexPath)
{
    return dequeue(identifier, indexPath, true);
}

TWCollectionReusableView *TWCollectionView::dequeue(const QString &identifier, const IndexPath &indexPath,
                                                    bool header)
{
    // The frame is taken from the prepared layout, so a view handed out here already stands where
    // the layout puts that path; a path the layout lacks gets an empty rect.
    const auto attributes =
        header ? m_layout.layoutAttributesForSectionHeader(int(indexPath.section), contentOffsetY())
               : m_layout.layoutAttributesForItem(indexPath);
    const QRect frame = attributes ? viewportFrame(attributes->frame, contentOffsetY()) : QRect();
    // operator[] makes an empty pool the first time an identifier is asked for.
    QList<TWCollectionReusableView *> &pool = (header ? m_headerPool : m_cellPool)[identifier];
    if (!pool.isEmpty()) {
        // Pooled views are taken last-in first-out and come back hidden, because recycle hid them;
        // layoutVisibleViews shows them.
        TWCollectionReusableView *view = pool.takeLast();
        view->prepareForReuse();
        view->setGeometry(frame);
        return view;
    }
    TWCollectionReusableView *view = nullptr;
    if (header) {
        if (const auto factory = m_headerFactories.constFind(identifier); factory != m_headerFactories.cend())
            view = (*factory)(frame);
    } else if (const auto factory = m_cellFactories.constFind(identifier);
               factory != m_cellFactories.cend()) {
        view = (*factory)(frame);
        // Only cells newly made by a factory are counted, not reused ones or headers.
        ++m_cellsCreated;
    }
    if (!view) {
        // No pooled view and no factory for the identifier: nullptr is returned, and
        // layoutVisibleViews skips that element.
        TW_LOG_ERROR(QStringLiteral("no %1 registered as \"%2\"")
                         .arg(header ? QStringLiteral("header") : QStringLiteral("cell"), identifier));
        return nullptr;
    }
    // Keeping the identifier lets recycle return the view to the pool it came from.
    view->m_reuseIdentifier = identifier;
    view->setParent(viewport());
    view->setGeometry(frame);
    return view;
}

void TWCollectionView::invalidateLayout()
{
    scheduleLayout(true);
}

void TWCollectionView::scheduleLayout(bool geometryChanged)
{
    // Requests made in the same event-loop turn are merged: a later call passing false cannot
    // clear an earlier true.
    m_geometryDirty = m_geometryDirty || geometryChanged;
    if (m_layoutPosted)
        return;
    // Only one pass is posted however many signals arrive; later calls just widen the flag.
    m_layoutPosted = true;
    QMetaObject::invokeMethod(
        this, [this] { layoutIfNeeded(); }, Qt::QueuedConnection);
}

void TWCollectionView::layoutIfNeeded()
{
    // Cleared first, so a request made during this pass posts a new one.
    m_layoutPosted = false;
    // prepareGeometry's setRange can move the scroll bar and reach scrollContentsBy; the flag
    // stops that from nesting a second layout inside this one.
    if (m_inLayout)
        return;
    m_inLayout = true;
    if (m_geometryDirty)
        prepareGeometry();
    layoutVisibleViews();
    m_inLayout = false;
}

void TWCollectionView::prepareGeometry()
{
    m_geometryDirty = false;
    const qreal width = viewport()->width();
    std::vector<TWCollectionViewFlowLayout::Section> sections;
    if (m_model) {
        // Sizing is optional: only a delegate that also implements the flow-layout interface is
        // asked.
        auto *flow = dynamic_cast<TWCollectionViewDelegateFlowLayout *>(m_delegate);
        const int count = m_model->rowCount();
        sections.reserve(size_t(count));
        for (int s = 0; s < count; ++s) {
            TWCollectionViewFlowLayout::Section section;
            section.numberOfItems = m_model->rowCount(m_model->index(s, 0));
            if (flow) {
                // Item size is asked once per section, for item 0, so every item of a section gets
                // that size; without a flow delegate items are 50 by 50.
                section.itemSize = flow->sizeForItemAtIndexPath(width, IndexPath{quint32(s), 0});
                section.inset = flow->insetForSectionAtIndex(s);
                section.headerHeight = flow->referenceSizeForHeaderInSection(width, s).height();
            } else {
                section.itemSize = QSizeF(50, 50);
            }
            sections.push_back(section);
        }
    }
    m_layout.prepareLayout(width, sections);
    QScrollBar *bar = verticalScrollBar();
    const int viewportHeight = viewport()->height();
    bar->setPageStep(viewportHeight);
    // The bar's maximum is the content height rounded up minus the viewport height: content 1000.4
    // in a 600-pixel viewport gives 401, and content shorter than the viewport gives 0.
    bar->setRange(
        0, std::max(0, int(std::ceil(m_layout.collectionViewContentSize().height())) - viewportHeight));
}

void TWCollectionView::layoutVisibleViews()
{
    const qreal offset = contentOffsetY();
    // The visible rect is in content space, starting at the scroll offset.
    const QRectF visible(0, offset, viewport()->width(), viewport()->height());
    const std::vector<TWCollectionViewLayoutAttributes> elements =
        m_model ? m_layout.layoutAttributesForElementsInRect(visible, offset)
                : std::vector<TWCollectionViewLayoutAttributes>();

    // Wanted frames are keyed by packed index path for cells and by section number for headers, so
    // views already shown can be matched to them.
    QHash<quint64, QRectF> wantedCells;
    QHash<int, QRectF> wantedHeaders;
    for (const TWCollectionViewLayoutAttributes &element : elements) {
        if (element.category == TWCollectionViewLayoutAttributes::Category::Cell)
            wantedCells.insert(keyOf(element.indexPath), element.frame);
        else
            wantedHeaders.insert(int(element.indexPath.section), element.frame);
    }

    // Views whose item left the view, or went away, or changed, go back to the pools first, so the
    // items coming into view take them.
    QSet<quint64> placedCells;
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        // The persistent index follows its row across inserts and removals above it; a removed row
        // gives no path and its view is recycled.
        const std::optional<IndexPath> path = indexPathOf(it->index);
        const auto wanted = path ? wantedCells.constFind(keyOf(*path)) : wantedCells.cend();
        if (!it->view || it->reload || wanted == wantedCells.cend()) {
            if (it->view)
                recycle(it->view);
            it = m_cells.erase(it);
            continue;
        }
        it->view->setGeometry(viewportFrame(*wanted, offset));
        // Paths already holding a view are remembered so the creation pass does not ask for them
        // again.
        placedCells.insert(wanted.key());
        ++it;
    }
    QSet<int> placedHeaders;
    for (auto it = m_headers.begin(); it != m_headers.end();) {
        // Headers are keyed by their top-level row; an invalid or child index gives -1, which
        // never matches, so the view is recycled.
        const int section = it->index.isValid() && !it->index.parent().isValid() ? it->index.row() : -1;
        const auto wanted = wantedHeaders.constFind(section);
        if (!it->view || wanted == wantedHeaders.cend()) {
            if (it->view)
                recycle(it->view);
            it = m_headers.erase(it);
            continue;
        }
        it->view->setGeometry(viewportFrame(*wanted, offset));
        placedHeaders.insert(section);
        ++it;
    }

    for (const TWCollectionViewLayoutAttributes &element : elements) {
        const IndexPath &path = element.indexPath;
        if (element.category == TWCollectionViewLayoutAttributes::Category::Cell) {
            // New views are asked for only for elements not already placed, and only when there is
            // a data source.
            if (placedCells.contains(keyOf(path)) || !m_dataSource)
                continue;
            TWCollectionViewCell *cell = m_dataSource->cellForItemAtIndexPath(*this, path);
            if (!cell)
                continue;
            // Reparenting is skipped when not needed, because setParent hides a widget and would
            // undo a show.
            if (cell->parentWidget() != viewport())
                cell->setParent(viewport());
            cell->setGeometry(viewportFrame(element.frame, offset));
            cell->show();
            // Elements exist only when there is a model, so m_model is set here.
            const QModelIndex section = m_model->index(int(path.section), 0);
            m_cells.append({QPersistentModelIndex(m_model->index(int(path.row), 0, section)), cell, false});
        } else {
            if (placedHeaders.contains(int(path.section)) || !m_dataSource)
                continue;
            TWCollectionReusableView *header = m_dataSource->viewForSectionHeaderAtIndexPath(*this, path);
            if (!header)
                continue;
            if (header->parentWidget() != viewport())
                header->setParent(viewport());
            header->setGeometry(viewportFrame(element.frame, offset));
            header->show();
            m_headers.append({QPersistentModelIndex(m_model->index(int(path.section), 0)), header, false});
        }
    }
    // The mark is placed and raised before the headers are raised, so a header also covers the
    // mark.
    placeCurrentMark();
    // Headers float above every cell, also above cells made after them.
    for (const Shown &header : std::as_const(m_headers)) {
        if (header.view)
            header.view->raise();
    }
}

void TWCollectionView::recycle(TWCollectionReusableView *view)
{
    // Recycled views are hidden but not deleted, and they stay children of the viewport.
    view->hide();
    // The pool is chosen by the view's type, so a header never comes back as a cell.
    const bool isCell = qobject_cast<TWCollectionViewCell *>(view) != nullptr;
    (isCell ? m_cellPool : m_headerPool)[view->reuseIdentifier()].append(view);
}

void TWCollectionView::recycleAll()
{
    for (QList<Shown> *shown : {&m_cells, &m_headers}) {
        for (const Shown &entry : std::as_const(*shown)) {
            if (entry.view)
                recycle(entry.view);
        }
        shown->clear();
    }
}

// Only child indexes are items; an invalid or top-level index, which is a section, gives no path.
std::optional<IndexPath> TWCollectionView::indexPathOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return std::nullopt;
    const QModelIndex section = index.parent();
    if (!section.isValid())
        return std::nullopt;
    return IndexPath{quint32(section.row()), quint32(index.row())};
}

// Matches by parent and row range only, ignoring columns: a change over rows 2 to 4 of section 1
// marks the cells at 1/2, 1/3 and 1/4.
void TWCollectionView::markReloads(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    const QModelIndex parent = topLeft.parent();
    for (Shown &shown : m_cells) {
        if (shown.index.isValid() && shown.index.parent() == parent && shown.index.row() >= topLeft.row() &&
            shown.index.row() <= bottomRight.row())
            shown.reload = true;
    }
}

qreal TWCollectionView::contentOffsetY() const
{
    // The offset is the scroll bar's integer value, so content positions move in whole pixels.
    return verticalScrollBar()->value();
}

void TWCollectionView::setContentOffsetY(qreal y)
{
    // Pending geometry is applied first, so the bar's range already covers the new content and
    // setValue does not clamp to a stale maximum.
    if (m_geometryDirty)
        layoutIfNeeded();
    verticalScrollBar()->setValue(qRound(y));
}

void TWCollectionView::setScrollEnabled(bool enabled)
{
    // Only panning and the wheel are turned off; setContentOffsetY and keyboard scrolling still
    // move the content.
    m_scrollEnabled = enabled;
    m_pan->setEnabled(enabled);
}

QList<TWCollectionViewCell *> TWCollectionView::visibleCells() const
{
    QList<TWCollectionViewCell *> cells;
    for (const Shown &shown : m_cells) {
        // Entries whose widget has been destroyed are skipped.
        if (shown.view)
            cells.append(static_cast<TWCollectionViewCell *>(shown.view.data()));
    }
    return cells;
}

TWCollectionViewCell *TWCollectionView::cellForItemAtIndexPath(const IndexPath &indexPath) const
{
    // Linear search of shown cells; an item that is not on screen gives nullptr.
    for (const Shown &shown : m_cells) {
        if (shown.view && indexPathOf(shown.index) == indexPath)
            return static_cast<TWCollectionViewCell *>(shown.view.data());
    }
    return nullptr;
}

std::optional<IndexPath> TWCollectionView::indexPathForCell(const TWCollectionViewCell *cell) const
{
    for (const Shown &shown : m_cells) {
        if (shown.view == cell)
            return indexPathOf(shown.index);
    }
    return std::nullopt;
}

std::optional<IndexPath> TWCollectionView::indexPathForItemAtPoint(const QPointF &viewportPoint) const
{
    // Viewport points become content points by adding the scroll offset.
    return m_layout.indexPathForItemAtPoint(viewportPoint + QPointF(0, contentOffsetY()));
}

TWCollectionReusableView *TWCollectionView::sectionHeaderForSection(int section) const
{
    for (const Shown &shown : m_headers) {
        // Only the row of the header's stored index is compared.
        if (shown.view && shown.index.isValid() && shown.index.row() == section)
            return shown.view;
    }
    return nullptr;
}

void TWCollectionView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Geometry is rebuilt at once, not posted, so frames and scroll range fit the new size before
    // the next paint.
    m_geometryDirty = true;
    layoutIfNeeded();
}

void TWCollectionView::scrollContentsBy(int, int)
{
    // The widgets are moved to their places; nothing is scrolled as pixels.
    if (!m_inLayout)
        layoutVisibleViews();
    // The delegate hears of every change of the bar's value, including clamps made by setRange.
    if (m_delegate)
        m_delegate->scrollViewDidScroll(*this);
}

void TWCollectionView::wheelEvent(QWheelEvent *event)
{
    if (!m_scrollEnabled) {
        // Ignoring the event lets it pass on to the parent widget.
        event->ignore();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void TWCollectionView::didPan()
{
    switch (m_pan->state()) {
    case TWGestureRecognizer::Began:
        m_panStartOffset = contentOffsetY();
        break;
    case TWGestureRecognizer::Changed:
        // The offset moves against the finger from where the pan began: dragging down 40 from
        // offset 300 gives 260, and the scroll bar clamps the result to its range.
        setContentOffsetY(m_panStartOffset - m_pan->translation().y());
        break;
    default:
        break;
    }
}

void TWCollectionView::didTap()
{
    if (!m_delegate)
        return;
    const std::optional<IndexPath> path = indexPathForItemAtPoint(m_tap->locationInView(viewport()));
    // The keyboard goes on from the tapped item, unmarked until a key is pressed.
    m_keyboardInUse = false;
    if (path && m_model) {
        // The tapped item becomes current even when the delegate then refuses to select it.
        m_current =
            QPersistentModelIndex(m_model->index(int(path->row), 0, m_model->index(int(path->section), 0)));
        m_lastCurrent = path;
    }
    placeCurrentMark();
    if (path && m_delegate->shouldSelectItemAtIndexPath(*this, *path))
        m_delegate->didSelectItemAtIndexPath(*this, *path);
}

// ---- the keyboard

std::optional<IndexPath> TWCollectionView::currentIndexPath() const
{
    // Most of the time the persistent index still resolves and is used as it is.
    if (const std::optional<IndexPath> path = indexPathOf(m_current))
        return path;
    // The current row went (deleted, or its day emptied): the item now at its place, else the last.
    if (!m_lastCurrent || !m_model)
        return std::nullopt;
    const int sections = m_model->rowCount();
    if (sections == 0)
        return std::nullopt;
    // The section is clamped to the last one, then scanned forward to the first that is not empty:
    // with last current 3/7, a section 3 now holding 5 items gives 3/4, and an empty section 3
    // gives 4/0.
    int section = std::min(int(m_lastCurrent->section), sections - 1);
    for (; section < sections; ++section) {
        const int count = m_model->rowCount(m_model->index(section, 0));
        if (count == 0)
            continue;
        const int row =
            section == int(m_lastCurrent->section) ? std::min(int(m_lastCurrent->row), count - 1) : 0;
        return IndexPath{quint32(section), quint32(row)};
    }
    // No non-empty section at or after the old one: fall back to the last item in the layout.
    return lastItem();
}

void TWCollectionView::setCurrentIndexPath(const IndexPath &indexPath)
{
    // Paths outside the model are ignored, leaving the current item as it was.
    if (!m_model || int(indexPath.section) >= m_model->rowCount())
        return;
    const QModelIndex section = m_model->index(int(indexPath.section), 0);
    const QModelIndex item = m_model->index(int(indexPath.row), 0, section);
    if (!item.isValid())
        return;
    m_current = QPersistentModelIndex(item);
    m_lastCurrent = indexPath;
    // The new current item is scrolled into view before the mark is placed over it.
    scrollToItem(indexPath);
    placeCurrentMark();
}

std::optional<IndexPath> TWCollectionView::firstItem() const
{
    // firstItem and lastItem read the prepared layout's counts, not the model's.
    for (int s = 0; s < m_layout.numberOfSections(); ++s) {
        if (m_layout.numberOfItemsInSection(s) > 0)
            return IndexPath{quint32(s), 0};
    }
    return std::nullopt;
}

std::optional<IndexPath> TWCollectionView::lastItem() const
{
    for (int s = m_layout.numberOfSections() - 1; s >= 0; --s) {
        if (const int count = m_layout.numberOfItemsInSection(s); count > 0)
            return IndexPath{quint32(s), quint32(count - 1)};
    }
    return std::nullopt;
}

std::optional<IndexPath> TWCollectionView::itemNear(qreal x, qreal y, int direction) const
{
    const qreal bottom = m_layout.collectionViewContentSize().height();
    // Scanned in 5-point steps: the gaps between rows and the day headers take a few.
    const qreal width = m_layout.width();
    // The scan starts at y clamped to the content and runs in the given direction until an edge; x
    // positions are in content space.
    for (qreal at = std::clamp(y, 0.0, bottom); at >= 0 && at <= bottom; at += direction * 5) {
        // Between columns or in a short row: another item of the same row.
        for (const qreal probe : {x, width / 2, width / 4, width * 3 / 4}) {
            if (const std::optional<IndexPath> found = m_layout.indexPathForItemAtPoint(QPointF(probe, at)))
                return found;
        }
    }
    // Nothing found before the edge: the last item when going down, the first when going up.
    return direction > 0 ? lastItem() : firstItem();
}

std::optional<IndexPath> TWCollectionView::itemForKey(int key) const
{
    // Every target is worked out from the current item's frame in the prepared layout.
    const std::optional<IndexPath> current = currentIndexPath();
    if (!current)
        return key == Qt::Key_End ? lastItem() : firstItem();
    const int section = int(current->section);
    const int row = int(current->row);
    const int count = m_layout.numberOfItemsInSection(section);
    const int columns = std::max(1, m_layout.numberOfColumnsInSection(section));
    const auto frame = m_layout.layoutAttributesForItem(*current);
    // A current path that the layout has no frame for sends the key to the first item.
    if (!frame)
        return firstItem();
    const QRectF here = frame->frame;
    switch (key) {
    case Qt::Key_Home:
        return firstItem();
    case Qt::Key_End:
        return lastItem();
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int step = key == Qt::Key_Right ? 1 : -1;
        if (row + step >= 0 && row + step < count)
            return IndexPath{quint32(section), quint32(row + step)};
        // Across a day: the next day's first item, or the previous day's last.
        for (int s = section + step; s >= 0 && s < m_layout.numberOfSections(); s += step) {
            if (const int n = m_layout.numberOfItemsInSection(s); n > 0)
                return IndexPath{quint32(s), quint32(step > 0 ? 0 : n - 1)};
        }
        // No non-empty section in that direction: the current item stays.
        return current;
    }
    case Qt::Key_Down:
        // Down moves one row in the same column: 3 columns, 8 items, row 4 goes to 7; from row 5
        // (row 1 of rows 0 to 2) it falls through to the last item 7; from row 6 on the last row
        // it scans below the section.
        if (row + columns < count)
            return IndexPath{quint32(section), quint32(row + columns)};
        if (row / columns < (count - 1) / columns) // a shorter last row below
            return IndexPath{quint32(section), quint32(count - 1)};
        // The scan starts 1 point below the section's last item, at the current item's x, so it
        // lands in the next section.
        return itemNear(here.center().x(),
                        m_layout.layoutAttributesForItem(IndexPath{quint32(section), quint32(count - 1)})
                                ->frame.bottom() +
                            1,
                        1)
            .value_or(*current);
    case Qt::Key_Up:
        if (row - columns >= 0)
            return IndexPath{quint32(section), quint32(row - columns)};
        // Up from the top row scans upward from 1 point above the section's first item.
        return itemNear(here.center().x(),
                        m_layout.layoutAttributesForItem(IndexPath{quint32(section), 0})->frame.top() - 1, -1)
            .value_or(*current);
    case Qt::Key_PageDown:
    case Qt::Key_PageUp: {
        const int direction = key == Qt::Key_PageDown ? 1 : -1;
        // Page keys scan from one viewport height past the current item's centre.
        return itemNear(here.center().x(), here.center().y() + direction * viewport()->height(), direction)
            .value_or(*current);
    }
    default:
        // Any other key gives no target, so keyPressEvent hands it to the base class.
        return std::nullopt;
    }
}

void TWCollectionView::scrollToItem(const IndexPath &indexPath)
{
    const auto attributes = m_layout.layoutAttributesForItem(indexPath);
    if (!attributes)
        return;
    const QRectF frame = attributes->frame;
    // The day's header stays pinned over the top of the visible area: the item goes below it.
    const auto header = m_layout.layoutAttributesForSectionHeader(int(indexPath.section), 0);
    // The header's height is the strip at the top that the item must stay below.
    const qreal covered = header ? header->frame.height() : 0;
    const qreal offset = contentOffsetY();
    // An item above the visible area is scrolled down to just under the header: top 400, header
    // 30, offset 420 gives offset 370.
    if (frame.top() - covered < offset)
        setContentOffsetY(frame.top() - covered);
    else if (frame.bottom() > offset + viewport()->height())
        setContentOffsetY(frame.bottom() - viewport()->height());
}

void TWCollectionView::placeCurrentMark()
{
    // A current row that went hands its place on to the item now there.
    if (const std::optional<IndexPath> path = indexPathOf(m_current)) {
        m_lastCurrent = path;
    } else if (const std::optional<IndexPath> successor = currentIndexPath(); successor && m_model) {
        m_current = QPersistentModelIndex(
            m_model->index(int(successor->row), 0, m_model->index(int(successor->section), 0)));
        m_lastCurrent = successor;
    }
    // The mark shows only while the view has focus and the keyboard is in use; otherwise it is
    // hidden but the current item is kept.
    const std::optional<IndexPath> current =
        hasFocus() && m_keyboardInUse ? currentIndexPath() : std::nullopt;
    const auto attributes = current ? m_layout.layoutAttributesForItem(*current) : std::nullopt;
    if (!attributes) {
        m_currentMark->hide();
        return;
    }
    m_currentMark->setGeometry(viewportFrame(attributes->frame, contentOffsetY()));
    m_currentMark->show();
    // Raised above the cells; layoutVisibleViews then raises headers over it.
    m_currentMark->raise();
}

void TWCollectionView::keyPressEvent(QKeyEvent *event)
{
    // Pending geometry is applied first, so key targets use the model's present counts.
    if (m_geometryDirty)
        layoutIfNeeded();
    const int key = event->key();
    // Only the keypad modifier is allowed; any other modifier sends the key to the scroll area's
    // own handling.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!plain) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Return, Enter and Space select the current item and Delete deletes it; every other key is
    // tried as movement.
    const bool acts =
        key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Delete;
    const std::optional<IndexPath> next = acts ? std::nullopt : itemForKey(key);
    if (!acts && !next) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    // The first key only shows where the keyboard is: nothing unseen is opened or deleted.
    if (!m_keyboardInUse) {
        m_keyboardInUse = true;
        if (!currentIndexPath()) {
            // With no current item, the first item at the top of the view is chosen, probing from
            // x 1 at the scroll offset.
            if (const std::optional<IndexPath> first = itemNear(1, contentOffsetY(), 1))
                setCurrentIndexPath(*first);
        }
        placeCurrentMark();
        return;
    }
    const std::optional<IndexPath> current = currentIndexPath();
    if (!acts) {
        // next is set here, since a non-acting key with no target returned earlier.
        setCurrentIndexPath(*next);
    } else if (current && m_delegate) {
        if (key == Qt::Key_Delete)
            m_delegate->deleteItemAtIndexPath(*this, *current);
        else if (m_delegate->shouldSelectItemAtIndexPath(*this, *current))
            m_delegate->didSelectItemAtIndexPath(*this, *current);
    }
}

void TWCollectionView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (m_geometryDirty)
        layoutIfNeeded();
    // The keyboard starts where the user looks: the first item in view.
    if (!currentIndexPath()) {
        // With no current item, the item found at the top of the view becomes current.
        if (const std::optional<IndexPath> first = itemNear(1, contentOffsetY(), 1))
            setCurrentIndexPath(*first);
    }
    placeCurrentMark();
}

void TWCollectionView::keyboardReached()
{
    // Turns the mark on without a key press, but only while focused and only once, until a tap
    // clears the flag.
    if (!hasFocus() || m_keyboardInUse)
        return;
    m_keyboardInUse = true;
    if (m_geometryDirty)
        layoutIfNeeded();
    placeCurrentMark();
}

void TWCollectionView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Losing focus hides the mark but keeps m_keyboardInUse, so focus coming back shows the mark
    // again at once.
    placeCurrentMark();
}
