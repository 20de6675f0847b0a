/*
 * Draws each notebook row through TWNotebookCell, shows the current choice in
 * TWNotebookTableHeader, and has TWNotebookViewController tie both to the store's notebook view
 * through its base table controller. The chosen notebook lives in m_selectedNotebook.
 * setSelectedNotebook updates the header and, once the view is loaded, the list selection, which
 * the cell draws as a tick. A click or Return goes through choose, which tells the delegate and
 * then sets the choice. A refresh asks the Evernote manager, brings the outcome back to the main
 * thread, and refreshAnswered either shows an alert or falls back to the default notebook.
 * showSection runs on load, on model reset and on store changes, so the table stays rooted at its
 * one section and the tick follows the chosen name.
 */
#include "Controllers/TWNotebookViewController.h"

#include "Controllers/TWNavigationController.h"
#include "Controllers/TWSectionedListModel.h"
#include "Controllers/VeskDatabaseViewMappingsSource.h"
#include "Helpers/TWAnalytics.h"
#include "Models/TWDatabaseManager.h"
#include "Models/TWEvernoteManager.h"
#include "Models/VeskDatabaseInitializer.h"
#include "Views/TWFonts.h"
#include "Views/TWTheme.h"
#include "evernote/EvernoteError.h"
#include "platform/Task.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Builds a transparent pixmap sized for the application's device pixel ratio while `draw` keeps
// working in logical units. For example, a 16x14 size at ratio 2 gives 32x28 real pixels, yet the
// painter still draws on a 16x14 grid.
QPixmap drawn(QSize size, const std::function<void(QPainter &)> &draw)
{
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return pixmap;
}

} // namespace

// ---- cell --------------------------------------------------------------------------------------

TWNotebookCell::TWNotebookCell(QObject *parent)
    : QStyledItemDelegate(parent), m_theme(&TWTheme::sharedTheme())
{
}

// A 16x14 check mark drawn with a 2 px round pen from (2,7.5) down to (6.5,12) and up to (14,2).
// The row painter and the header both place it in a 16x14 box.
QPixmap TWNotebookCell::tickPixmap(const QColor &color)
{
    return drawn(QSize(16, 14), [&](QPainter &painter) {
        painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF{QPointF(2, 7.5), QPointF(6.5, 12), QPointF(14, 2)});
    });
}

// A 16x8 mark. Each head is a radius-2 circle centred at y 2.2. Below it a chord over 0 to 180
// degrees (Qt counts sixteenths of a degree) draws only the upper half of a 7x7 box, a shoulder
// running from y 4.6 to about 8.1. The two figures sit at x 4 and x 11.
QPixmap TWNotebookCell::sharedPixmap(const QColor &color)
{
    // Two heads side by side.
    return drawn(QSize(16, 8), [&](QPainter &painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (const qreal x : {4.0, 11.0}) {
            painter.drawEllipse(QPointF(x, 2.2), 2, 2);
            painter.drawChord(QRectF(x - 3.5, 4.6, 7, 7), 0, 180 * 16);
        }
    });
}

// Paints the whole row itself and never calls the base style, so no hover or selection background
// appears; selection shows only as the tick.
void TWNotebookCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                           const QModelIndex &index) const
{
    painter->save();
    const QRect rect = option.rect;
    painter->fillRect(rect, Qt::white);
    // A 1 px separator on the row's bottom line, indented 15 px to line up with the text.
    painter->fillRect(QRect(rect.left() + 15, rect.bottom(), rect.width() - 15, 1), QColor(0xe0, 0xe0, 0xe0));

    const bool shared = index.data(SharedNotebookRole).toBool();
    const QString owner = index.data(SharedNotebookOwnerRole).toString();
    const QFont nameFont = m_theme->textFont();
    const QFontMetrics nameMetrics(nameFont);
    // Keeps 36 px on the right for the tick, which is drawn 26 px in from the right edge and is 16
    // px wide.
    const int textRight = rect.right() - 36;
    // A shared row puts the name 9 px from the top to leave room for the owner line; any other row
    // centres the name. With kHeight 54 and a font height of 20, an unshared name starts 17 px
    // down.
    const int nameTop = shared ? rect.top() + 9 : rect.top() + (rect.height() - nameMetrics.height()) / 2;
    painter->setFont(nameFont);
    painter->setPen(m_theme->textColor());
    const QRect nameRect(rect.left() + 15, nameTop, textRight - rect.left() - 15, nameMetrics.height());
    painter->drawText(
        nameRect, Qt::AlignLeft | Qt::AlignVCenter,
        nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, nameRect.width()));
    if (shared) {
        // The owner line starts 4 px below the name. Its text sits 18 px right of the mark (16 px
        // of mark plus 2) and 2 px higher, so the text centres on the mark.
        const int y = nameRect.bottom() + 4;
        painter->drawPixmap(nameRect.left(), y, sharedPixmap(m_theme->mainColor()));
        const QFont ownerFont = TWFonts::fontWithSize(m_theme->textFont(), 10);
        const QFontMetrics ownerMetrics(ownerFont);
        painter->setFont(ownerFont);
        painter->setPen(m_theme->mainColor());
        const QRect ownerRect(nameRect.left() + 18, y - 2, nameRect.width() - 18, ownerMetrics.height());
        painter->drawText(ownerRect, Qt::AlignLeft | Qt::AlignVCenter,
                          ownerMetrics.elidedText(owner, Qt::ElideRight, ownerRect.width()));
    }
    // The table uses NoSelection, so a row is selected only by selectRowOfSelectedNotebook, and
    // only that row gets the tick.
    if (option.state & QStyle::State_Selected)
        painter->drawPixmap(rect.right() - 26, rect.top() + (rect.height() - 14) / 2,
                            tickPixmap(m_theme->mainColor()));
    // The row the keyboard is on, while the list has the focus.
    if (option.state & QStyle::State_HasFocus) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(m_theme->mainColor(), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(rect).adjusted(2, 2, -2, -2), 4, 4);
    }
    // Restores the pen, font, brush and antialiasing changed above, so the view's painter is left
    // as it was handed over.
    painter->restore();
}

// Every row is kHeight tall, whatever its content; this fits the view's uniform row heights.
QSize TWNotebookCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), kHeight};
}

// ---- header ------------------------------------------------------------------------------------

namespace {

// A section band caption in plain text, coloured through the palette's WindowText role.
QLabel *bandLabel(const QString &text, QWidget *parent, const TWTheme &theme)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme.sectionHeaderFont());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme.sectionHeaderTextColor());
    label->setPalette(palette);
    return label;
}

} // namespace

// The bandLabel calls dereference m_theme. This works because m_theme is declared, and so
// initialised, before the labels.
TWNotebookTableHeader::TWNotebookTableHeader(QWidget *parent)
    : QWidget(parent), m_theme(&TWTheme::sharedTheme()),
      m_selectedNotebookHeader(bandLabel(tr("Current"), this, *m_theme)),
      m_selectedNotebookCell(new QLabel(this)), m_checkView(new QLabel(this)),
      m_allNotebooksHeader(bandLabel(tr("Select a Notebook"), this, *m_theme))
{
    setFixedHeight(kHeight);
    // Plain text, so a notebook name that looks like markup is shown exactly as written.
    m_selectedNotebookCell->setTextFormat(Qt::PlainText);
    m_selectedNotebookCell->setFont(m_theme->textFont());
    m_checkView->setPixmap(TWNotebookCell::tickPixmap(m_theme->mainColor()));
}

QString TWNotebookTableHeader::selectedNotebookName() const
{
    return m_selectedNotebookCell->text();
}

void TWNotebookTableHeader::setSelectedNotebookName(const QString &name)
{
    m_selectedNotebookCell->setText(name);
}

void TWNotebookTableHeader::setChecked(bool checked)
{
    m_checkView->setVisible(checked);
}

bool TWNotebookTableHeader::isChecked() const
{
    // Uses isHidden rather than isVisible, so the result reflects setChecked even while the header
    // itself is not on screen.
    return !m_checkView->isHidden();
}

// Two 20 px bands, at 0 to 20 and 64 to 84. Together with the 44 px name row between them they
// fill kHeight 84.
void TWNotebookTableHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(QRect(0, 0, width(), 20), m_theme->sectionHeaderBackgroundColor());
    painter.fillRect(QRect(0, 64, width(), 20), m_theme->sectionHeaderBackgroundColor());
}

// Hand-placed layout for the 84 px height. The tick is right-aligned 10 px inside the name cell
// and centred on it. At width 320 it lands at x 15+300-10-16 = 289 and y 20+15 = 35.
void TWNotebookTableHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int width = this->width();
    m_selectedNotebookHeader->setGeometry(8, 0, width - 16, 20);
    m_selectedNotebookCell->setGeometry(15, 20, width - 20, 44);
    m_checkView->setGeometry(15 + (width - 20) - 10 - 16, 20 + (44 - 14) / 2, 16, 14);
    m_allNotebooksHeader->setGeometry(8, 66, width - 16, 16);
}

// ---- picker ------------------------------------------------------------------------------------

TWNotebookViewController::TWNotebookViewController(std::shared_ptr<VeskDatabase> database,
                                                   std::shared_ptr<TWDatabaseManager> databaseManager,
                                                   std::shared_ptr<TWEvernoteManager> evernoteManager,
                                                   TWNotebook::Ptr selectedNotebook, QWidget *parent)
    : VeskDatabaseViewMappingsTableViewController(
          std::make_unique<VeskDatabaseViewMappingsSource>(
              VeskDatabaseViewMappings({VeskDatabaseInitializer::notebookViewGroup()},
                                       VeskDatabaseInitializer::notebookViewName()),
              std::move(database)),
          parent),
      m_evernoteManager(std::move(evernoteManager)), m_databaseManager(std::move(databaseManager)),
      m_headerView(new TWNotebookTableHeader(this)),
      m_refreshButton(TWNavigationBar::textButton(tr("Refresh"), this))
{
    // The base controller's layout is used as a vertical column; the header goes above the list at
    // position 0.
    setTitle(tr("Notebook"));
    auto *column = static_cast<QVBoxLayout *>(layout());
    column->insertWidget(0, m_headerView);
    // The header's last band meets the list: a gap would show whatever screen lies beneath.
    column->setSpacing(0);
    // The cell delegate is parented to the table view, so it is deleted along with it.
    tableView()->setItemDelegate(new TWNotebookCell(tableView()));
    tableView()->setAccessibleName(tr("Notebooks"));
    tableView()->setUniformRowHeights(true);
    tableView()->setFrameShape(QFrame::NoFrame);
    // The tick is the chosen row's selection, set by the picker alone: a click or Return chooses, and
    // rows moving under the list (a refresh) never choose anything.
    tableView()->setSelectionMode(QAbstractItemView::NoSelection);
    tableView()->setAlternatingRowColors(false);

    connect(m_refreshButton, &QToolButton::clicked, this, &TWNotebookViewController::refreshNotebook);
    setRightBarButtonItems({m_refreshButton});

    // If the view is not loaded yet, only the header is updated now; the row is ticked later, when
    // viewDidLoad calls showSection.
    setSelectedNotebook(std::move(selectedNotebook));
}

TWNotebookViewController::~TWNotebookViewController() = default;

// Accepts null. The header then shows the placeholder with no tick, and no row is selected.
void TWNotebookViewController::setSelectedNotebook(TWNotebook::Ptr notebook)
{
    m_selectedNotebook = std::move(notebook);
    // Shown as written when nothing is chosen.
    m_headerView->setSelectedNotebookName(m_selectedNotebook ? m_selectedNotebook->name()
                                                             : QStringLiteral("Notebook"));
    m_headerView->setChecked(m_selectedNotebook != nullptr);
    if (isViewLoaded())
        selectRowOfSelectedNotebook();
}

void TWNotebookViewController::viewDidAppear(bool animated)
{
    VeskDatabaseViewMappingsTableViewController::viewDidAppear(animated);
    TWAnalytics::sharedInstance().logPageView(QStringLiteral("notebook"));
}

// Returns false when there is no navigation stack or it refuses to pop, leaving the key unhandled.
bool TWNotebookViewController::escapeKeyPressed()
{
    TWNavigationController *stack = navigationController();
    return stack && stack->popViewController(this, true);
}

// Answers only the three roles the cell reads, and only for rows whose object is a TWNotebook. The
// default branch can only be SharedNotebookOwnerRole, because the early return has already
// filtered out every other role.
QVariant TWNotebookViewController::dataForRowAtIndexPath(const platform::IndexPath &indexPath, int role) const
{
    if (role != Qt::DisplayRole && role != TWNotebookCell::SharedNotebookRole &&
        role != TWNotebookCell::SharedNotebookOwnerRole)
        return {};
    const auto notebook = std::dynamic_pointer_cast<TWNotebook>(objectAtIndexPath(indexPath));
    if (!notebook)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return notebook->name();
    case TWNotebookCell::SharedNotebookRole:
        return notebook->isSharedNotebook();
    default:
        return notebook->shareOwner();
    }
}

// A model reset rebuilds the sections and loses both the root index and the selection, so
// showSection restores them. Mouse clicks and keyboard activation both lead to choose.
void TWNotebookViewController::viewDidLoad()
{
    VeskDatabaseViewMappingsTableViewController::viewDidLoad();
    connect(listModel(), &QAbstractItemModel::modelReset, this, &TWNotebookViewController::showSection);
    connect(tableView(), &QAbstractItemView::clicked, this, &TWNotebookViewController::choose);
    connect(tableView(), &QAbstractItemView::activated, this, &TWNotebookViewController::choose);
    showSection();
}

void TWNotebookViewController::veskDatabaseModified()
{
    VeskDatabaseViewMappingsTableViewController::veskDatabaseModified();
    showSection();
}

// With no sections the root is the invalid index, whose child rows are the sections, of which
// there are none, so the list shows nothing.
void TWNotebookViewController::showSection()
{
    // One group, shown as the list itself: its rows are the table's rows.
    const QModelIndex section = numberOfSections() > 0 ? listModel()->indexForSection(0) : QModelIndex();
    if (tableView()->rootIndex() != section)
        tableView()->setRootIndex(section);
    selectRowOfSelectedNotebook();
}

// The selection model may not exist yet; in that case nothing is done.
void TWNotebookViewController::selectRowOfSelectedNotebook()
{
    QItemSelectionModel *selection = tableView()->selectionModel();
    if (!selection)
        return;
    QModelIndex match;
    if (m_selectedNotebook && numberOfSections() > 0) {
        // By name, as the header shows it; of two rows with the same name the later one stays chosen.
        for (int row = 0; row < numberOfItemsInSection(0); ++row) {
            // Item indexes under section 0, which is the table's root, so these are exactly the
            // visible rows.
            const QModelIndex index = listModel()->indexForItem(platform::IndexPath{0, quint32(row)});
            if (index.data(Qt::DisplayRole).toString() == m_selectedNotebook->name())
                match = index;
        }
    }
    // When no row matches, for example after the chosen notebook left the store, the selection is
    // cleared so no stale tick remains.
    if (match.isValid())
        selection->select(match, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        selection->clearSelection();
}

// The delegate is told before m_selectedNotebook changes, so during the callback
// selectedNotebook() still returns the previous choice. Rows that are not notebooks are ignored.
void TWNotebookViewController::choose(const QModelIndex &index)
{
    const auto notebook =
        std::dynamic_pointer_cast<TWNotebook>(objectAtIndexPath(listModel()->indexPathForIndex(index)));
    if (!notebook)
        return;
    if (m_notebookDelegate)
        m_notebookDelegate->notebookViewControllerDidSelectNotebook(this, notebook);
    setSelectedNotebook(notebook);
}

// Only a transport failure and a rate limit in the Evernote domain get their own text; any other
// error, from any domain, gets the generic message.
QString TWNotebookViewController::refreshErrorMessage(const platform::Error &error)
{
    if (error.domain == evernote::kEvernoteErrorDomain) {
        if (error.code == evernote::TransportError)
            return tr("There was a problem connecting to Evernote. Please try again later.");
        if (error.code == evernote::RateLimitReachedError)
            return tr("Evernote usage has been temporarily exceeded. Please try again later.");
    }
    return tr("An unknown error occurred. Please try again later.");
}

void TWNotebookViewController::refreshNotebook()
{
    // Disabled until refreshAnswered runs, so refreshes never overlap.
    m_refreshButton->setEnabled(false);
    // A QPointer, so an answer that arrives after the picker is destroyed is dropped instead of
    // reaching a deleted object.
    QPointer<TWNotebookViewController> self(this);
    platform::whenFinished<void>(m_evernoteManager->updateNotebooks(), [self](const QFuture<void> &finished) {
        // Only the Error outcome carries an error value. An exception or a cancellation still
        // counts as a failure, but it gets the generic message.
        std::optional<platform::Error> error;
        bool failed = false;
        switch (platform::outcomeOf(finished)) {
        case platform::TaskOutcome::Error:
            error = platform::errorOf(finished);
            failed = true;
            break;
        case platform::TaskOutcome::Exception:
        case platform::TaskOutcome::Cancelled:
            failed = true;
            break;
        case platform::TaskOutcome::Result:
            break;
        }
        // Queued on qApp, so refreshAnswered runs on the application's thread, whichever thread
        // finished the task.
        QMetaObject::invokeMethod(
            qApp,
            [self, error, failed] {
                if (self)
                    self->refreshAnswered(error, failed);
            },
            Qt::QueuedConnection);
    });
}

// Runs for every refresh. On success, if the choice still exists in the database nothing changes.
// In every case the button is re-enabled and refreshFinished is emitted.
void TWNotebookViewController::refreshAnswered(const std::optional<platform::Error> &error, bool failed)
{
    if (failed) {
        handleErrorWithTitle(tr("Cannot Update Notebook"),
                             error ? refreshErrorMessage(*error)
                                   : tr("An unknown error occurred. Please try again later."));
    } else if (!m_selectedNotebook || !m_databaseManager->notebookWithUUID(m_selectedNotebook->key())) {
        // The choice is gone (or there was none): the account's default notebook, or none.
        TWNotebook::Ptr fallback = m_databaseManager->defaultNotebook();
        if (m_notebookDelegate)
            m_notebookDelegate->notebookViewControllerDidSelectNotebook(this, fallback);
        setSelectedNotebook(std::move(fallback));
    }
    m_refreshButton->setEnabled(true);
    emit refreshFinished();
}

// Goes to the presenter set from outside, or to the picker's own message-box presenter if none was
// set.
void TWNotebookViewController::handleErrorWithTitle(const QString &title, const QString &message)
{
    m_alertPresenter->presentAlert(this, TWAlert{title, message, tr("OK"), {}}, {});
}
