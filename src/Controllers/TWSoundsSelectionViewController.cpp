/*
 * A list of three sound modes from which the user picks one, marked by a tick that fades in beside
 * the row whose tag equals the settings' sound while the other ticks fade out. A click or Return
 * on a row goes through tableViewDidSelectRowAtIndexPath to selectOptionWithIndexPath, which
 * writes the row's sound to the settings, tells the sound delegate and redraws the ticks and
 * captions. The settings object is held by pointer and not owned; setSettings swaps it and redraws
 * at once.
 */
#include "Controllers/TWSoundsSelectionViewController.h"

#include "Controllers/TWSettingsHelper.h"
#include "Models/TWSettings.h"
#include "Views/TWAnimation.h"
#include "Views/TWTemplateImage.h"
#include "Views/TWTheme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace {

constexpr int kRowHeight = 44;
constexpr int kFadeMilliseconds = 250;
// The order here is the order of the rows, and each row's cell is tagged with its mode.
const quint64 kModes[] = {TWSoundPlayAll, TWSoundNotificationsOnly, TWSoundNone};

// Fades `view` in or out (hiding it at the end of a fade-out). A fade already running for the row is
// replaced, so quick changes end where the last one points.
void fade(QLabel *view, bool visible, const QString &key)
{
    // The cast is not checked, so a view passed here must carry a QGraphicsOpacityEffect, as
    // reloadSelectedCheckmark gives every tick.
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view->graphicsEffect());
    // The running fade is found by its object name, one per row; stopping it also deletes it (it
    // was started with DeleteWhenStopped), so an older fade-out can no longer hide a tick that a
    // newer call shows.
    if (auto *running = view->findChild<QPropertyAnimation *>(key, Qt::FindDirectChildrenOnly))
        running->stop();
    const int duration = TWAnimation::duration(kFadeMilliseconds);
    // Nothing is animated when animation is off (duration 0) or the view is already in the asked
    // state; for example a shown tick at opacity 1 asked to be visible just stays shown, with its
    // opacity reset to 1.
    if (duration == 0 || visible == (view->isVisibleTo(view->parentWidget()) && effect->opacity() > 0)) {
        effect->setOpacity(1);
        view->setVisible(visible);
        return;
    }
    auto *animation = new QPropertyAnimation(effect, "opacity", view);
    animation->setObjectName(key);
    animation->setDuration(duration);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // A fade-out starts from the current opacity, so one that interrupts a half-done fade-in
    // carries on from there instead of jumping to full.
    animation->setStartValue(visible ? 0.0 : effect->opacity());
    animation->setEndValue(visible ? 1.0 : 0.0);
    if (visible)
        view->show();
    else
        QObject::connect(animation, &QPropertyAnimation::finished, view, [view, effect] {
            // Opacity goes back to 1 once hidden, so the state check above sees a hidden tick at
            // full opacity next time.
            view->hide();
            effect->setOpacity(1);
        });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

TWSoundsSelectionCell::TWSoundsSelectionCell(quint64 tag, QWidget *parent) : QWidget(parent), m_tag(tag)
{
    m_caption = new QLabel(this);
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setFont(TWTheme::sharedTheme().interfaceFont());
    QPalette palette = m_caption->palette();
    palette.setColor(QPalette::WindowText, TWTheme::sharedTheme().textColor());
    m_caption->setPalette(palette);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(15, 0, 15, 0);
    layout->addWidget(m_caption, 1);
}

QLabel *TWSoundsSelectionCell::viewWithTag(int tag) const
{
    return tag == kCaptionTag ? m_caption : nullptr;
}

void TWSoundsSelectionCell::setAccessoryView(QLabel *view)
{
    // The previous accessory is deleted; a null view just removes it.
    delete m_accessoryView;
    m_accessoryView = view;
    if (view) {
        view->setParent(this);
        // The accessory lands to the right of the caption, which takes the stretch, so the tick
        // sits at the row's right edge.
        static_cast<QHBoxLayout *>(layout())->addWidget(view);
    }
}

TWSoundsSelectionViewController::TWSoundsSelectionViewController(TWSettings &settings, QWidget *parent)
    : TWViewController(parent), m_settings(&settings)
{
    setTitle(tr("Sounds"));
    m_tableView = new QListWidget(this);
    m_tableView->setAccessibleName(tr("Sounds"));
    m_tableView->setFrameShape(QFrame::NoFrame);
    // The tick is the one mark of the chosen row: a selection would show a second row as chosen
    // wherever the keyboard or the mouse left it. A click or Return chooses.
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QPalette palette = m_tableView->palette();
    palette.setColor(QPalette::Base, Qt::white);
    m_tableView->setPalette(palette);
    m_tableView->setStyleSheet(QStringLiteral("QListWidget::item { border-bottom: 1px solid #e3e3e3; }"));
    for (quint64 mode : kModes) {
        auto *item = new QListWidgetItem(m_tableView);
        item->setSizeHint(QSize(0, kRowHeight));
        // Created without a parent; the list takes it over through setItemWidget.
        auto *cell = new TWSoundsSelectionCell(mode);
        m_tableView->setItemWidget(item, cell);
        m_cells.append(cell);
    }
    connect(m_tableView, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // A click and Return both become an index path in section 0 with the list's row.
        tableViewDidSelectRowAtIndexPath(platform::IndexPath::forRow(quint32(m_tableView->row(item)), 0));
    });
    connect(m_tableView, &QListWidget::activated, this, [this](const QModelIndex &index) {
        tableViewDidSelectRowAtIndexPath(platform::IndexPath::forRow(quint32(index.row()), 0));
    });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tableView);
    reloadSelectedCheckmark();
}

TWSoundsSelectionViewController::TWSoundsSelectionViewController(QWidget *parent)
    : TWSoundsSelectionViewController(TWSettings::sharedSettings(), parent)
{
}

TWSoundsSelectionViewController::~TWSoundsSelectionViewController() = default;

void TWSoundsSelectionViewController::setSettings(TWSettings &settings)
{
    m_settings = &settings;
    reloadSelectedCheckmark();
}

TWSoundsSelectionCell *
TWSoundsSelectionViewController::cellForRowAtIndexPath(const platform::IndexPath &indexPath) const
{
    // Any other section or a row past the last cell gives null.
    if (indexPath.section != 0 || indexPath.row >= quint32(m_cells.size()))
        return nullptr;
    return m_cells.at(int(indexPath.row));
}

void TWSoundsSelectionViewController::tableViewDidSelectRowAtIndexPath(const platform::IndexPath &indexPath)
{
    selectOptionWithIndexPath(indexPath);
    m_tableView->clearSelection();
}

void TWSoundsSelectionViewController::selectOptionWithIndexPath(const platform::IndexPath &indexPath)
{
    updateSettingsWithRow(int(indexPath.row));
    reloadSelectedCheckmark();
}

void TWSoundsSelectionViewController::updateSettingsWithRow(int row)
{
    // The sound stored is the row plus one, so row 0 stores 1.
    const quint64 sound = quint64(row) + 1;
    // Stored before the delegate is told, so the delegate reads the new value back from the
    // settings.
    m_settings->setSound(sound);
    if (m_soundDelegate)
        m_soundDelegate->soundsSelectionViewController(this, sound);
}

void TWSoundsSelectionViewController::reloadSelectedCheckmark()
{
    const quint64 sound = m_settings->sound();
    for (int i = 0; i < m_cells.size(); ++i) {
        TWSoundsSelectionCell *cell = m_cells.at(i);
        // Ticks are made on the first reload, the constructor's, and reused afterwards.
        if (!cell->accessoryView()) {
            auto *tick = new QLabel;
            tick->setPixmap(
                TWTemplateImage::tinted(TWTemplateImage::imageNamed(QStringLiteral("icon_tick.png")),
                                        TWTemplateImage::tintColor(cell)));
            tick->setGraphicsEffect(new QGraphicsOpacityEffect(tick));
            tick->hide();
            cell->setAccessoryView(tick);
        }
        // The key holds the row index, so each row's fade replaces only its own earlier fade.
        fade(cell->accessoryView(), sound == cell->tag(), QStringLiteral("changeTickTransition%1").arg(i));
        cell->viewWithTag(TWSoundsSelectionCell::kCaptionTag)
            ->setText(TWSettingsHelper::labelForSoundSettings(cell->tag()));
        // The keyboard starts from the chosen row, not from the first.
        if (sound == cell->tag())
            m_tableView->selectionModel()->setCurrentIndex(m_tableView->model()->index(i, 0),
                                                           QItemSelectionModel::NoUpdate);
    }
}
