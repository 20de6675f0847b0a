// The settings: default notebook and tags, sound mode, location use, support and feedback mail, the
// acknowledgements, social and review pages, the statistics, and sign-out. A grouped table built in
// code; each row is recognised by its tag (below), its value controls are filled from TWSettings when
// the screen is made and written back on Done. The default notebook and tags are also stored the
// moment they are chosen (or Return is pressed in the tags field).
//
// The screen is the root of a navigation stack that its presenter shows over the window
// (TWModalPresentation); Done and Logout dismiss that stack.
#pragma once

#include "Controllers/TWSoundsSelectionViewController.h"
#include "Controllers/TWViewController.h"
#include "Models/TWNotebook.h"

#include <QPointer>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class TWAlertPresenter;
class TWAnalytics;
class TWDatabaseManager;
class TWEvernoteManager;
class TWGripnel;
class TWLocationManager;
class TWMailComposer;
class TWNavigationController;
class TWSettings;
class TWSettingsViewController;
namespace platform {
class Error;
}

class TWSettingsViewControllerDelegate
{
public:
    virtual ~TWSettingsViewControllerDelegate() = default;
    virtual void settingsViewControllerWillComplete(TWSettingsViewController *viewController)
    {
        Q_UNUSED(viewController);
    }
    // After the dismissal; null when the screen went meanwhile.
    virtual void settingsViewControllerDidComplete(TWSettingsViewController *viewController)
    {
        Q_UNUSED(viewController);
    }
};

// One row of the table. Labels tagged 1 (caption) and 3 (value), the text field tagged 2, an optional
// switch, and a chevron for rows that open another screen.
class TWSettingsCell : public QWidget
{
    Q_OBJECT
public:
    TWSettingsCell(int tag, const QString &caption, QWidget *parent = nullptr);

    int tag() const { return m_tag; }
    // The storyboard's segue identifier of the row, if any.
    QString segue() const { return m_segue; }
    void setSegue(const QString &segue) { m_segue = segue; }

    QLabel *captionLabel() const { return m_caption; }
    QLabel *valueLabel();
    QLineEdit *textField();
    QCheckBox *switchControl();
    // The text field or switch the row holds, if any.
    QWidget *focusControl() const;
    void setShowsDisclosure(bool shows);
    bool isHighlighted() const { return m_highlighted; }
    // A row that opens something takes the keyboard's focus and opens on Return, Enter or Space.
    void setSelectable(bool selectable);
    // Opens the row as a click does (a selectable row only).
    void activate();

signals:
    void clicked(TWSettingsCell *cell);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHighlighted(bool highlighted);

    const int m_tag;
    QString m_segue;
    QLabel *m_caption;
    QLabel *m_value = nullptr;
    QLineEdit *m_textField = nullptr;
    QCheckBox *m_switch = nullptr;
    QLabel *m_disclosure = nullptr;
    bool m_highlighted = false;
};

class TWSettingsViewController : public TWViewController, public TWSoundsSelectionViewControllerDelegate
{
    Q_OBJECT
public:
    enum CellTag
    {
        DefaultNotebookCell = 1000,
        InertCell = 1001,
        SupportCell = 1101,
        FeedbackCell = 1102,
        AcknowledgementsCell = 1201,
        SocialPageCell = 1202,
        StorePageCell = 1203,
        StatisticsCell = 1204,
        // The sounds row reacts through its segue, not its tag.
        SoundsCell = 0,
    };
    // Pushes the notebook picker for the default notebook and calls `didSelect` with each choice.
    using NotebookPickerFactory = std::function<TWViewController *(
        const TWNotebook::Ptr &selected, std::function<void(TWNotebook::Ptr)> didSelect)>;

    // Each of the three unset (null) is the shared instance when first read.
    TWSettingsViewController(std::shared_ptr<TWEvernoteManager> evernoteManager = nullptr,
                             std::shared_ptr<TWDatabaseManager> databaseManager = nullptr,
                             TWSettings *settings = nullptr, QWidget *parent = nullptr);
    ~TWSettingsViewController() override;

    // The screen inside a new navigation stack, ready to be presented.
    static TWNavigationController *navigationControllerWithSettings(TWSettingsViewController *settings);

    std::shared_ptr<TWEvernoteManager> evernoteManager();
    std::shared_ptr<TWDatabaseManager> databaseManager();
    TWSettings &settings();

    TWSettingsViewControllerDelegate *settingsDelegate() const { return m_settingsDelegate; }
    // Not owned; the delegate clears itself before it goes.
    void setSettingsDelegate(TWSettingsViewControllerDelegate *delegate) { m_settingsDelegate = delegate; }

    // Seams to the desktop, each defaulting to the program's own (pages open through QDesktopServices).
    void setAlertPresenter(TWAlertPresenter *presenter) { m_alertPresenter = presenter; }
    void setAnalytics(TWAnalytics *analytics) { m_analytics = analytics; }
    void setMailComposer(TWMailComposer *composer) { m_mailComposer = composer; }
    void setLocationManager(TWLocationManager *manager) { m_locationManager = manager; }
    // The clipboard watcher whose clipboard takes an address the user asked to copy, as a copy of the
    // program's own that is no clip; the shared one by default.
    void setGripnel(TWGripnel *gripnel) { m_gripnel = gripnel; }
    void setNotebookPickerFactory(NotebookPickerFactory factory)
    {
        m_notebookPickerFactory = std::move(factory);
    }

    QPushButton *doneBarButtonItem() const { return m_doneBarButtonItem; }
    QPushButton *logoutBarButtonItem() const { return m_logoutBarButtonItem; }
    QLabel *defaultNotebookValueLabel() const { return m_defaultNotebookValueLabel; }
    QLabel *soundValueLabel() const { return m_soundValueLabel; }
    QLineEdit *defaultTagsValueText() const { return m_defaultTagsValueText; }
    QCheckBox *useLocationSwitch() const { return m_useLocationSwitch; }
    TWNotebook::Ptr selectedNotebook() const { return m_selectedNotebook; }
    bool isShowingLocationAlert() const { return m_showingLocationAlert; }

    // The rows in table order; the first with `tag` (the sounds row: its segue "Sounds").
    QList<TWSettingsCell *> cells() const { return m_cells; }
    TWSettingsCell *cellWithTag(int tag) const;
    TWSettingsCell *cellWithSegue(const QString &segue) const;

    void viewDidAppear(bool animated) override;
    // Escape closes the settings, as Done does.
    bool escapeKeyPressed() override;

    void load();
    void save();
    // The Done and Logout actions, and the switch's.
    void dismiss();
    void logout();
    void useLocationDidChanged(bool on);
    void refreshControlsAfterLocationServiceRequest();

    bool shouldHighlightRow(const TWSettingsCell *cell) const;
    void didSelectRow(TWSettingsCell *cell);

    void openAcknowledgement();
    void openTwitter();
    void openAppStore();
    void openStatistics();
    void openSounds();
    void openNotebookPicker();
    void openFeedbackEmail();
    void openSupportEmail();
    void openEmailWithSubject(const QString &subject, const QString &email, bool includeLog);

    void notebookViewControllerDidSelectNotebook(const TWNotebook::Ptr &notebook);
    void soundsSelectionViewController(TWSoundsSelectionViewController *viewController,
                                       quint64 sound) override;
    // Return in a text field.
    void textFieldShouldReturn(QLineEdit *textField);

private:
    void buildTable();
    TWSettingsCell *addCell(QVBoxLayout *section, int tag, const QString &caption);
    QVBoxLayout *addSection(QVBoxLayout *table, const QString &header, const QString &footer);
    TWAlertPresenter &alertPresenter();
    TWLocationManager &locationManager();
    void dismissNavigationController(std::function<void()> completion);
    void copyAddress(const QString &address);
    // The mail program could not take the mail, at once or once it had started.
    void mailDidFail(const platform::Error &error);

    std::shared_ptr<TWEvernoteManager> m_evernoteManager;
    std::shared_ptr<TWDatabaseManager> m_databaseManager;
    TWSettings *m_settings;
    TWSettingsViewControllerDelegate *m_settingsDelegate = nullptr;

    TWAlertPresenter *m_alertPresenter = nullptr;
    std::unique_ptr<TWAlertPresenter> m_ownAlertPresenter;
    TWAnalytics *m_analytics = nullptr;
    TWMailComposer *m_mailComposer = nullptr;
    std::unique_ptr<TWMailComposer> m_ownMailComposer;
    TWLocationManager *m_locationManager = nullptr;
    NotebookPickerFactory m_notebookPickerFactory;
    TWGripnel *m_gripnel = nullptr;

    QPushButton *m_doneBarButtonItem = nullptr;
    QPushButton *m_logoutBarButtonItem = nullptr;
    QLabel *m_defaultNotebookValueLabel = nullptr;
    QLabel *m_soundValueLabel = nullptr;
    QLineEdit *m_defaultTagsValueText = nullptr;
    QCheckBox *m_useLocationSwitch = nullptr;
    TWNotebook::Ptr m_selectedNotebook;
    bool m_showingLocationAlert = false;
    QList<TWSettingsCell *> m_cells;
};
