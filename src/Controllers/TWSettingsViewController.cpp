/*
 * The settings screen: a scrolling column of grouped rows (TWSettingsCell), built once in the
 * constructor, filled from TWSettings by load() and written back by save() when Done dismisses it.
 * Each row carries a tag, and clicks from every row meet in didSelectRow, which checks the Sounds
 * segue first and then the tag to push screens, start mail, open browser pages or show alerts.
 * Collaborators that were not injected fall back to shared instances or to defaults the screen
 * creates and owns. Some edits are stored at once (a picked notebook, tags on Return, location
 * consent); save() writes the notebook label, tags and switch again on dismissal.
 */
#include "Controllers/TWSettingsViewController.h"

#include "Controllers/TWModalPresentation.h"
#include "Controllers/TWNavigationController.h"
#include "Controllers/TWSettingsHelper.h"
#include "Controllers/TWStatisticViewController.h"
#include "Controllers/TWWebViewController.h"
#include "Helpers/TWAnalytics.h"
#include "Helpers/TWMailComposer.h"
#include "Helpers/TWPasteboard.h"
#include "Models/TWAppHelpers.h"
#include "Models/TWDatabaseManager.h"
#include "Models/TWEvernoteManager.h"
#include "Models/TWGripnel.h"
#include "Models/TWLocationManager.h"
#include "Models/TWSettings.h"
#include "Views/TWAlertPresenter.h"
#include "Views/TWTheme.h"
#include "platform/Logging.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Every row gets this fixed height through setFixedHeight in the TWSettingsCell constructor.
constexpr int kCellHeight = 44;
constexpr int kFocusRingRoom = 4;
// Values of the "tag" dynamic property put on a cell's caption, text field and value label; they
// are separate from the row tags that didSelectRow switches on.
constexpr int kCaptionTag = 1;
constexpr int kTextFieldTag = 2;
constexpr int kValueTag = 3;
// didSelectRow compares a cell's segue with this name before it looks at the cell's tag.
const QString kSoundsSegue = QStringLiteral("Sounds");

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A row's value keeps the width its text needs while the row has room for it, and only a row too
// narrow for caption and value together cuts it, at its end with an ellipsis (the whole text in the
// tool tip) rather than at whichever edge the alignment pushed past.
class SettingsValueLabel : public QLabel
{
public:
    using QLabel::QLabel;

    // The minimum width is capped at three widths of the ellipsis character, so the layout may
    // squeeze the value below its full text. For example, a hint of 120 px with an 8 px ellipsis
    // gives a minimum of 24 px. The full width is still what sizeHint asks for.
    QSize minimumSizeHint() const override
    {
        const QSize hint = QLabel::minimumSizeHint();
        return {std::min(hint.width(), fontMetrics().horizontalAdvance(QChar(0x2026)) * 3), hint.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        // Decided here, where both a new text and a new width arrive (setText is no virtual to follow).
        setToolTip(shown == text() ? QString() : text());
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        // The alignment is the one set in valueLabel (right, vertically centred), applied to the
        // elided text inside the contents rectangle.
        painter.drawText(area, int(alignment()), shown);
    }
};

// A flat, borderless button for the bar, coloured from the theme, with a darker colour while
// pressed. It has no parent here; the caller places it.
QPushButton *barButton(const QString &title)
{
    auto *button = new QPushButton(title);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(TWTheme::sharedTheme().interfaceFont());
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0 4px; color: %1; }"
                       "QPushButton:pressed { color: %2; }")
            .arg(TWTheme::sharedTheme().mainColor().name(), TWTheme::sharedTheme().darkColor().name()));
    return button;
}

} // namespace

// The row starts as caption plus a stretch, so every control added later (value, text field,
// switch, disclosure) sits at the right edge.
TWSettingsCell::TWSettingsCell(int tag, const QString &caption, QWidget *parent) : QWidget(parent), m_tag(tag)
{
    setFixedHeight(kCellHeight);
    // The background comes from paintEvent, which fills the row white, or grey while it is
    // highlighted.
    setAttribute(Qt::WA_StyledBackground, false);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(15, 0, 12, 0);
    layout->setSpacing(8);
    m_caption = plainLabel(caption, this);
    m_caption->setProperty("tag", kCaptionTag);
    m_caption->setFont(TWTheme::sharedTheme().interfaceFont());
    layout->addWidget(m_caption);
    layout->addStretch(1);
}

// Created on first use. It is inserted before the disclosure when one exists, so the value stays
// left of the disclosure glyph whichever is asked for first. For example, with [caption, stretch,
// disclosure] the count is 3 and the value goes in at position 2.
QLabel *TWSettingsCell::valueLabel()
{
    if (!m_value) {
        m_value = new SettingsValueLabel(this);
        m_value->setTextFormat(Qt::PlainText);
        m_value->setProperty("tag", kValueTag);
        m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_value->setFont(TWTheme::sharedTheme().interfaceFont());
        QPalette palette = m_value->palette();
        palette.setColor(QPalette::WindowText, TWTheme::sharedTheme().lightTextColor());
        m_value->setPalette(palette);
        auto *row = static_cast<QHBoxLayout *>(layout());
        row->insertWidget(row->count() - (m_disclosure ? 1 : 0), m_value);
    }
    return m_value;
}

QLineEdit *TWSettingsCell::textField()
{
    if (!m_textField) {
        m_textField = new QLineEdit(this);
        m_textField->setProperty("tag", kTextFieldTag);
        m_textField->setFrame(false);
        m_textField->setAlignment(Qt::AlignRight);
        m_textField->setFont(TWTheme::sharedTheme().interfaceFont());
        // A stretch factor of 3 against the caption spacer's 1, so the field gets most of the
        // spare width in the row.
        static_cast<QHBoxLayout *>(layout())->addWidget(m_textField, 3);
    }
    return m_textField;
}

QCheckBox *TWSettingsCell::switchControl()
{
    if (!m_switch) {
        m_switch = new QCheckBox(this);
        m_switch->setCursor(Qt::PointingHandCursor);
        static_cast<QHBoxLayout *>(layout())->addWidget(m_switch);
    }
    return m_switch;
}

// Gives the text field if there is one, else the switch, else null. buildTable uses it to put the
// control into the tab chain after its row.
QWidget *TWSettingsCell::focusControl() const
{
    if (m_textField)
        return m_textField;
    return m_switch;
}

// The glyph is created on the first true and only shown or hidden afterwards. Passing false before
// any glyph exists does nothing. It is appended last, after any value label.
void TWSettingsCell::setShowsDisclosure(bool shows)
{
    if (shows && !m_disclosure) {
        m_disclosure = plainLabel(QStringLiteral("\u203A"), this);
        QFont font = TWTheme::sharedTheme().interfaceFont();
        font.setPixelSize(24);
        m_disclosure->setFont(font);
        QPalette palette = m_disclosure->palette();
        palette.setColor(QPalette::WindowText, QColor(0xc7, 0xc7, 0xcc));
        m_disclosure->setPalette(palette);
        static_cast<QHBoxLayout *>(layout())->addWidget(m_disclosure);
    }
    if (m_disclosure)
        m_disclosure->setVisible(shows);
}

// The "highlightable" property gates activation by keyboard and the pressed highlight. The focus
// policy takes rows that cannot be selected out of the tab chain, because buildTable skips NoFocus
// widgets.
void TWSettingsCell::setSelectable(bool selectable)
{
    setProperty("highlightable", selectable);
    setFocusPolicy(selectable ? Qt::StrongFocus : Qt::NoFocus);
}

void TWSettingsCell::activate()
{
    if (property("highlightable").toBool())
        emit clicked(this);
}

void TWSettingsCell::keyPressEvent(QKeyEvent *event)
{
    // Only unmodified Return, Space or Enter open the row; the Enter key on the keypad arrives
    // with KeypadModifier, which is accepted too. Other keys go to QWidget.
    const bool opens = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (opens && property("highlightable").toBool() &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Right and middle presses do nothing. A left press highlights only rows that can be selected.
void TWSettingsCell::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    setHighlighted(property("highlightable").toBool());
}

// Any release clears the highlight. A left release inside the row emits clicked even on inert
// rows, and didSelectRow then drops those by tag. Releasing after dragging outside the row cancels
// the click.
void TWSettingsCell::mouseReleaseEvent(QMouseEvent *event)
{
    const bool inside = rect().contains(event->position().toPoint());
    setHighlighted(false);
    if (event->button() == Qt::LeftButton && inside)
        emit clicked(this);
}

void TWSettingsCell::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    update();
}

// The "separator" property is set by addCell on the row above each newly added one.
void TWSettingsCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_highlighted ? QColor(0xd9, 0xd9, 0xd9) : QColor(Qt::white));
    // A hairline under every row but the section's last, inset like the caption.
    if (property("separator").toBool()) {
        painter.setPen(QColor(0xc8, 0xc7, 0xcc));
        painter.drawLine(15, height() - 1, width(), height() - 1);
    }
}

// Any injected collaborator may be null; the lazy accessors below then supply shared instances.
// The table must exist before load() fills its labels.
TWSettingsViewController::TWSettingsViewController(std::shared_ptr<TWEvernoteManager> evernoteManager,
                                                   std::shared_ptr<TWDatabaseManager> databaseManager,
                                                   TWSettings *settings, QWidget *parent)
    : TWViewController(parent), m_evernoteManager(std::move(evernoteManager)),
      m_databaseManager(std::move(databaseManager)), m_settings(settings)
{
    buildTable();
    load();
}

TWSettingsViewController::~TWSettingsViewController()
{
    // Cuts the tag field's connections to this object before the members are released, so its
    // Return handler cannot run during teardown.
    m_defaultTagsValueText->disconnect(this);
    m_selectedNotebook.reset();
    m_databaseManager.reset();
}

// Wraps the given screen in a new navigation controller.
TWNavigationController *
TWSettingsViewController::navigationControllerWithSettings(TWSettingsViewController *settings)
{
    return new TWNavigationController(settings);
}

// The shared manager is fetched on the first call when none was injected, then kept for later
// calls.
std::shared_ptr<TWEvernoteManager> TWSettingsViewController::evernoteManager()
{
    if (!m_evernoteManager)
        m_evernoteManager = TWEvernoteManager::sharedManager();
    return m_evernoteManager;
}

std::shared_ptr<TWDatabaseManager> TWSettingsViewController::databaseManager()
{
    if (!m_databaseManager)
        m_databaseManager = TWDatabaseManager::sharedManager();
    return m_databaseManager;
}

TWSettings &TWSettingsViewController::settings()
{
    if (!m_settings)
        m_settings = &TWSettings::sharedSettings();
    return *m_settings;
}

// Without an injected presenter, one is created here and owned by the screen; an injected one is
// only borrowed.
TWAlertPresenter &TWSettingsViewController::alertPresenter()
{
    if (!m_alertPresenter) {
        m_ownAlertPresenter = std::make_unique<TWMessageBoxAlertPresenter>();
        m_alertPresenter = m_ownAlertPresenter.get();
    }
    return *m_alertPresenter;
}

// Nothing is cached: without an injected manager, each call asks the shared one again.
TWLocationManager &TWSettingsViewController::locationManager()
{
    return m_locationManager ? *m_locationManager : TWLocationManager::sharedManager();
}

// Adds one group to the table: an upper-cased header (or 24 px of space when there is none), a
// white box whose layout is returned to receive the rows, and an optional wrapped footer under the
// box.
QVBoxLayout *TWSettingsViewController::addSection(QVBoxLayout *table, const QString &header,
                                                  const QString &footer)
{
    const TWTheme &theme = TWTheme::sharedTheme();
    QFont small = theme.interfaceFont();
    small.setPixelSize(13);
    QPalette grey;
    grey.setColor(QPalette::WindowText, QColor(0x6d, 0x6d, 0x72));
    if (!header.isEmpty()) {
        QLabel *title = plainLabel(header.toUpper(), nullptr);
        title->setFont(small);
        title->setPalette(grey);
        title->setContentsMargins(15, 18, 15, 6);
        table->addWidget(title);
    } else {
        table->addSpacing(24);
    }
    auto *group = new QWidget;
    group->setAutoFillBackground(true);
    QPalette white = group->palette();
    white.setColor(QPalette::Window, Qt::white);
    group->setPalette(white);
    auto *rows = new QVBoxLayout(group);
    // Room beside the rows for the keyboard's focus ring, which the group would otherwise clip.
    rows->setContentsMargins(kFocusRingRoom, 0, kFocusRingRoom, 0);
    rows->setSpacing(0);
    table->addWidget(group);
    if (!footer.isEmpty()) {
        QLabel *note = plainLabel(footer, nullptr);
        note->setWordWrap(true);
        note->setFont(small);
        note->setPalette(grey);
        note->setContentsMargins(15, 6, 15, 0);
        table->addWidget(note);
    }
    return rows;
}

// Marks the row that was last before this one, so every row except a section's final one draws the
// hairline. For example, with three rows the first two get it. InertCell rows cannot be selected,
// and every row's clicked signal goes to didSelectRow.
TWSettingsCell *TWSettingsViewController::addCell(QVBoxLayout *section, int tag, const QString &caption)
{
    auto *cell = new TWSettingsCell(tag, caption);
    cell->setSelectable(tag != InertCell);
    cell->setAccessibleName(caption);
    if (section->count() > 0)
        section->itemAt(section->count() - 1)->widget()->setProperty("separator", true);
    section->addWidget(cell);
    m_cells.append(cell);
    connect(cell, &TWSettingsCell::clicked, this, &TWSettingsViewController::didSelectRow);
    return cell;
}

void TWSettingsViewController::buildTable()
{
    setTitle(tr("Settings"));
    m_doneBarButtonItem = barButton(tr("Done"));
    m_logoutBarButtonItem = barButton(tr("Logout"));
    connect(m_doneBarButtonItem, &QPushButton::clicked, this, &TWSettingsViewController::dismiss);
    connect(m_logoutBarButtonItem, &QPushButton::clicked, this, &TWSettingsViewController::logout);
    setLeftBarButtonItems({m_logoutBarButtonItem});
    setRightBarButtonItems({m_doneBarButtonItem});

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows take the keyboard and scroll themselves into view; the table itself is no stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A thin bar over the rows rather than a gutter beside them.
    scroll->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { width: 6px; background: transparent; margin: 2px; }"
                       "QScrollBar::handle:vertical { background: rgba(0, 0, 0, 90); border-radius: 2px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    auto *content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette ground = content->palette();
    ground.setColor(QPalette::Window, QColor(0xef, 0xef, 0xf4));
    content->setPalette(ground);
    auto *table = new QVBoxLayout(content);
    table->setContentsMargins(0, 0, 0, 24);
    table->setSpacing(0);

    // The tags row is inert; its text field takes the input, and Return stores the trimmed tags
    // through textFieldShouldReturn.
    QVBoxLayout *evernote = addSection(table, tr("Evernote"), tr("New clips get the default tags."));
    TWSettingsCell *notebook = addCell(evernote, DefaultNotebookCell, tr("Default Notebook"));
    notebook->setShowsDisclosure(true);
    m_defaultNotebookValueLabel = notebook->valueLabel();
    TWSettingsCell *tags = addCell(evernote, InertCell, tr("Default Tags"));
    m_defaultTagsValueText = tags->textField();
    m_defaultTagsValueText->setPlaceholderText(tr("tag1, tag2"));
    m_defaultTagsValueText->setAccessibleName(tags->captionLabel()->text());
    connect(m_defaultTagsValueText, &QLineEdit::returnPressed, this,
            [this] { textFieldShouldReturn(m_defaultTagsValueText); });

    QVBoxLayout *general = addSection(table, tr("General"), QString());
    TWSettingsCell *sounds = addCell(general, SoundsCell, tr("Sounds"));
    sounds->setSegue(kSoundsSegue);
    sounds->setShowsDisclosure(true);
    m_soundValueLabel = sounds->valueLabel();
    // QCheckBox::clicked fires on user clicks only and not on setChecked, so load() and the
    // location refresh do not call useLocationDidChanged.
    TWSettingsCell *location = addCell(general, InertCell, tr("Use Location"));
    m_useLocationSwitch = location->switchControl();
    m_useLocationSwitch->setAccessibleName(location->captionLabel()->text());
    connect(m_useLocationSwitch, &QCheckBox::clicked, this, &TWSettingsViewController::useLocationDidChanged);

    QVBoxLayout *support = addSection(table, tr("Support"), QString());
    addCell(support, SupportCell, tr("Help & Support"))->setShowsDisclosure(true);
    addCell(support, FeedbackCell, tr("Send Feedback"))->setShowsDisclosure(true);

    QVBoxLayout *about = addSection(table, tr("About"), QString());
    addCell(about, StatisticsCell, tr("Statistics"))->setShowsDisclosure(true);
    // Each address is checked only once, while the table is built. A row whose page is not a valid
    // http or https address is left out, and cellWithTag then finds nothing for it.
    if (TWSettingsHelper::storePageUrl(settings()).isValid())
        addCell(about, StorePageCell, tr("Rate Tarnwick"))->setShowsDisclosure(true);
    if (TWSettingsHelper::socialPageUrl(settings()).isValid())
        addCell(about, SocialPageCell, tr("Follow Tarnwick"))->setShowsDisclosure(true);
    addCell(about, AcknowledgementsCell, tr("Acknowledgements"))->setShowsDisclosure(true);
    table->addStretch(1);

    // The keyboard goes down the table as the eye does: each row, then the control inside it.
    QWidget *previous = nullptr;
    for (TWSettingsCell *cell : std::as_const(m_cells)) {
        for (QWidget *stop : {static_cast<QWidget *>(cell), cell->focusControl()}) {
            if (!stop || stop->focusPolicy() == Qt::NoFocus)
                continue;
            if (previous)
                QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }

    scroll->setWidget(content);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

// A linear search that returns the first match, or null when no row has the tag.
TWSettingsCell *TWSettingsViewController::cellWithTag(int tag) const
{
    for (TWSettingsCell *cell : m_cells) {
        if (cell->tag() == tag)
            return cell;
    }
    return nullptr;
}

// A linear search that returns the first row with this segue, or null when none has it.
TWSettingsCell *TWSettingsViewController::cellWithSegue(const QString &segue) const
{
    for (TWSettingsCell *cell : m_cells) {
        if (cell->segue() == segue)
            return cell;
    }
    return nullptr;
}

// Logs a page view on every appearance, through the injected analytics if there is one, otherwise
// the shared instance.
void TWSettingsViewController::viewDidAppear(bool animated)
{
    TWViewController::viewDidAppear(animated);
    (m_analytics ? *m_analytics : TWAnalytics::sharedInstance()).logPageView(QStringLiteral("settings"));
}

// Escape behaves like Done: it saves, dismisses and answers that the key was handled.
bool TWSettingsViewController::escapeKeyPressed()
{
    dismiss();
    return true;
}

// The notebook shown is the stored name, or, when that is empty, the name of the database's
// default notebook; m_selectedNotebook is looked up from that name and left null when the name is
// empty. Tags are joined with a bare comma. labelForSoundSettings throws for a stored sound
// outside the three known modes.
void TWSettingsViewController::load()
{
    QString notebookName = settings().defaultNotebookName();
    if (notebookName.isEmpty()) {
        if (const TWNotebook::Ptr notebook = databaseManager()->defaultNotebook())
            notebookName = notebook->name();
    }
    m_defaultNotebookValueLabel->setText(notebookName);
    m_selectedNotebook = notebookName.isEmpty() ? nullptr : databaseManager()->notebookWithName(notebookName);
    m_defaultTagsValueText->setText(settings().defaultTagsName().join(QLatin1Char(',')));
    m_useLocationSwitch->setChecked(settings().useLocation());
    m_soundValueLabel->setText(TWSettingsHelper::labelForSoundSettings(settings().sound()));
}

void TWSettingsViewController::save()
{
    // An empty label names no notebook: the key goes rather than holding an empty name.
    const QString notebookName = m_defaultNotebookValueLabel->text();
    settings().setDefaultNotebookName(notebookName.isEmpty() ? QString() : notebookName);
    // The text is split on commas as typed, so "a, b" is stored as "a" and " b", and an empty
    // field gives one empty name; only the Return handler trims.
    settings().setDefaultTagsName(m_defaultTagsValueText->text().split(QLatin1Char(',')));
    settings().setUseLocation(m_useLocationSwitch->isChecked());
}

// Dismisses the navigation controller when there is one, otherwise the screen itself. When
// TWModalPresentation::dismiss answers false, the completion runs at once, so callers still hear
// back.
void TWSettingsViewController::dismissNavigationController(std::function<void()> completion)
{
    QWidget *presented = navigationController() ? static_cast<QWidget *>(navigationController()) : this;
    if (!TWModalPresentation::dismiss(presented, true, completion) && completion)
        completion();
}

// The delegate hears will-complete before the settings are saved and did-complete after the
// dismissal. The QPointer keeps the completion from touching a screen that has already been
// destroyed.
void TWSettingsViewController::dismiss()
{
    if (m_settingsDelegate)
        m_settingsDelegate->settingsViewControllerWillComplete(this);
    save();
    QPointer<TWSettingsViewController> self(this);
    dismissNavigationController([self] {
        if (self && self->m_settingsDelegate)
            self->m_settingsDelegate->settingsViewControllerDidComplete(self);
    });
}

// Logs out and closes the screen without saving and without calling the delegate.
void TWSettingsViewController::logout()
{
    evernoteManager()->logout();
    dismissNavigationController({});
}

// Only switching on is handled; switching off reaches the settings at the next save(). When
// location is already authorised, the setting is written at once; otherwise the alert decides.
void TWSettingsViewController::useLocationDidChanged(bool on)
{
    if (!on)
        return;
    if (locationManager().authorized()) {
        if (!settings().useLocation())
            settings().setUseLocation(true);
        return;
    }
    // True while the location alert is open; the alert's callback clears it.
    m_showingLocationAlert = true;
    QPointer<TWSettingsViewController> self(this);
    alertPresenter().presentAlert(this, locationAccessAlert(), [self](int button) {
        if (!self)
            return;
        self->m_showingLocationAlert = false;
        // Button 0 declines, so the switch goes back off and nothing is stored. Any other button
        // stores the setting, requests authorisation, and then sets the switch from the outcome.
        if (button == 0) {
            self->m_useLocationSwitch->setChecked(false);
            return;
        }
        self->settings().setUseLocation(true);
        self->locationManager().requestAuthorization();
        // The desktop asks nobody: the answer is known as soon as the request returns.
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->refreshControlsAfterLocationServiceRequest();
        });
    });
}

// The switch follows the authorisation, not the stored setting; setChecked emits no clicked, so
// this cannot start useLocationDidChanged again.
void TWSettingsViewController::refreshControlsAfterLocationServiceRequest()
{
    m_useLocationSwitch->setChecked(locationManager().authorized());
}

bool TWSettingsViewController::shouldHighlightRow(const TWSettingsCell *cell) const
{
    return cell->tag() != InertCell;
}

// Taps on inert rows (a text field or a switch) are ignored. The segue takes precedence over the
// tag, and unknown tags do nothing.
void TWSettingsViewController::didSelectRow(TWSettingsCell *cell)
{
    if (!shouldHighlightRow(cell))
        return;
    if (cell->segue() == kSoundsSegue) {
        openSounds();
        return;
    }
    switch (cell->tag()) {
    case DefaultNotebookCell:
        openNotebookPicker();
        break;
    case SupportCell:
        openSupportEmail();
        break;
    case FeedbackCell:
        openFeedbackEmail();
        break;
    case AcknowledgementsCell:
        openAcknowledgement();
        break;
    case SocialPageCell:
        openTwitter();
        break;
    case StorePageCell:
        openAppStore();
        break;
    case StatisticsCell:
        openStatistics();
        break;
    default:
        break;
    }
}

// Needs both a picker factory and a navigation controller, and otherwise does nothing. The factory
// receives the current notebook and a callback guarded by a QPointer; a null picker pushes
// nothing.
void TWSettingsViewController::openNotebookPicker()
{
    if (!m_notebookPickerFactory || !navigationController())
        return;
    QPointer<TWSettingsViewController> self(this);
    TWViewController *picker = m_notebookPickerFactory(m_selectedNotebook, [self](TWNotebook::Ptr notebook) {
        if (self)
            self->notebookViewControllerDidSelectNotebook(notebook);
    });
    if (picker)
        navigationController()->pushViewController(picker, true);
}

// A null pick is ignored. A real one updates the label and is stored at once, without waiting for
// save().
void TWSettingsViewController::notebookViewControllerDidSelectNotebook(const TWNotebook::Ptr &notebook)
{
    if (!notebook)
        return;
    m_defaultNotebookValueLabel->setText(notebook->name());
    m_selectedNotebook = notebook;
    settings().setDefaultNotebookName(notebook->name());
}

void TWSettingsViewController::openSounds()
{
    if (!navigationController())
        return;
    // The sounds screen reports back through soundsSelectionViewController, which only updates the
    // label here.
    auto *sounds = new TWSoundsSelectionViewController(settings());
    sounds->setSoundDelegate(this);
    navigationController()->pushViewController(sounds, true);
}

void TWSettingsViewController::soundsSelectionViewController(TWSoundsSelectionViewController *, quint64 sound)
{
    m_soundValueLabel->setText(TWSettingsHelper::labelForSoundSettings(sound));
}

// Each name is trimmed before storing, so "a, b" is stored as "a" and "b". Clearing focus ends
// editing whichever field was passed in.
void TWSettingsViewController::textFieldShouldReturn(QLineEdit *textField)
{
    if (textField == m_defaultTagsValueText) {
        QStringList names = textField->text().split(QLatin1Char(','));
        for (QString &name : names)
            name = name.trimmed();
        settings().setDefaultTagsName(names);
    }
    textField->clearFocus();
}

void TWSettingsViewController::openStatistics()
{
    if (navigationController())
        navigationController()->pushViewController(
            new TWStatisticViewController(TWTheme::sharedTheme(), settings()), true);
}

void TWSettingsViewController::openAcknowledgement()
{
    if (!navigationController())
        return;
    auto *page = new TWWebViewController;
    page->setTitle(tr("Acknowledgements"));
    // The page is loaded from the program's Qt resources.
    page->setURL(QUrl(QStringLiteral("qrc:/Acknowledgements.html")));
    navigationController()->pushViewController(page, true);
}

void TWSettingsViewController::openTwitter()
{
    TWSettingsHelper::openTwitter(settings());
}

void TWSettingsViewController::openAppStore()
{
    TWSettingsHelper::openAppStoreWithViewController(this, settings(), alertPresenter());
}

void TWSettingsViewController::openSupportEmail()
{
    openEmailWithSubject(QStringLiteral("[Tarnwick] Request Help"), settings().supportEmailAddress(), true);
}

void TWSettingsViewController::openFeedbackEmail()
{
    openEmailWithSubject(QStringLiteral("[Tarnwick] Suggestion"), settings().feedbackEmailAddress(), false);
}

void TWSettingsViewController::openEmailWithSubject(const QString &subject, const QString &email,
                                                    bool includeLog)
{
    // Without an injected composer, a default one is created and owned by the screen.
    if (!m_mailComposer) {
        m_ownMailComposer = std::make_unique<TWXdgEmailComposer>();
        m_mailComposer = m_ownMailComposer.get();
    }
    // Without a mail program, the fallbacks run in order: open the contact page in the browser
    // (http or https only); else show the mail address with a Copy Address button (button 1); else
    // log a warning and show a plain alert.
    if (!m_mailComposer->canSendMail()) {
        // No mail program: the contact page instead, in the browser.
        const QUrl contact(settings().contactPageAddress());
        const bool opened =
            contact.isValid() &&
            (contact.scheme() == QLatin1String("https") || contact.scheme() == QLatin1String("http")) &&
            QDesktopServices::openUrl(contact);
        if (opened)
            return;
        if (!email.isEmpty()) {
            // Said at once, with the address to take to whatever mail the user does use.
            QPointer<TWSettingsViewController> self(this);
            alertPresenter().presentAlert(
                this,
                {tr("No Mail Program"),
                 tr("No mail program is set up on this computer. You can write to %1 from any mail service.")
                     .arg(email),
                 tr("OK"),
                 {tr("Copy Address")}},
                [self, email](int button) {
                    if (self && button == 1)
                        self->copyAddress(email);
                });
            return;
        }
        TW_LOG_WARN(QStringLiteral("no mail program and no contact page to open"));
        alertPresenter().presentAlert(
            this,
            {tr("Cannot Send Mail"), tr("No mail program is set up on this computer, and no contact page is set."),
             tr("OK"), {}},
            {});
        return;
    }
    TWMail mail = TWAppHelpers::supportEmailWithSubject(subject, email, includeLog);
    // Empty entries are dropped, so an unset address leaves no blank recipient.
    mail.recipients.removeAll(QString());
    platform::Error error;
    QPointer<TWSettingsViewController> self(this);
    // A failure can come back two ways: at once, when compose answers false with `error` filled
    // in, or later through the callback. If the screen is gone by then, the callback only logs.
    const bool started = m_mailComposer->compose(mail, &error, [self](const platform::Error &failure) {
        if (self)
            self->mailDidFail(failure);
        else
            TW_LOG_ERROR(QStringLiteral("error sending email: %1").arg(failure.localizedDescription()));
    });
    if (!started)
        mailDidFail(error);
}

void TWSettingsViewController::copyAddress(const QString &address)
{
    // The program's own copy is no clip: the watcher takes it as seen.
    TWGripnel &gripnel = m_gripnel ? *m_gripnel : TWGripnel::sharedGripnel();
    // Without a pasteboard nothing is copied and nothing is reported.
    if (TWPasteboard *pasteboard = gripnel.pasteboard()) {
        pasteboard->setString(address);
        gripnel.ignorePasteboardChange();
    }
}

// Logs the error's description and tells the user to try again later, with a single OK button.
void TWSettingsViewController::mailDidFail(const platform::Error &error)
{
    TW_LOG_ERROR(QStringLiteral("error sending email: %1").arg(error.localizedDescription()));
    alertPresenter().presentAlert(
        this, {tr("A problem occurred while sending email."), tr("Please try again later."), tr("OK"), {}},
        {});
}
