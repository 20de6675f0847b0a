// The notebook picker: the notebooks stored from the user's account (the store view "notebooks",
// sorted by name) under a header that shows the current choice. Choosing a row tells the delegate
// and keeps the picker open; the refresh item brings the notebooks up to date from the account and,
// when the choice is gone afterwards, falls back to the default notebook (or none).
//
// Main thread only; the refresh's answer is brought back to it.
#pragma once

#include "Controllers/VeskDatabaseViewMappingsTableViewController.h"
#include "Models/TWNotebook.h"
#include "Views/TWAlertPresenter.h"

#include <QStyledItemDelegate>

#include <memory>

class QLabel;
class QToolButton;
class TWDatabaseManager;
class TWEvernoteManager;
class TWNotebookViewController;
class TWTheme;
class VeskDatabase;

class TWNotebookViewControllerDelegate
{
public:
    virtual ~TWNotebookViewControllerDelegate() = default;
    // `notebook` may be null: a refresh left no notebook to choose.
    virtual void notebookViewControllerDidSelectNotebook(TWNotebookViewController *picker,
                                                         const TWNotebook::Ptr &notebook) = 0;
};

// Paints one notebook row: its name, for a shared notebook the shared mark and the owner's name
// under it, and the tick of the chosen row.
class TWNotebookCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kHeight = 54;
    enum Role
    {
        SharedNotebookRole = Qt::UserRole + 1,
        SharedNotebookOwnerRole,
    };

    explicit TWNotebookCell(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The tick and the shared mark, in `color`.
    static QPixmap tickPixmap(const QColor &color);
    static QPixmap sharedPixmap(const QColor &color);

private:
    const TWTheme *m_theme;
};

// Above the list: "Current" and the chosen notebook's name, then "Select a Notebook".
class TWNotebookTableHeader : public QWidget
{
    Q_OBJECT
public:
    explicit TWNotebookTableHeader(QWidget *parent = nullptr);
    static constexpr int kHeight = 84;

    QString selectedNotebookName() const;
    void setSelectedNotebookName(const QString &name);
    // The tick beside the name: only a notebook actually chosen has one, never the placeholder.
    void setChecked(bool checked);
    bool isChecked() const;
    QLabel *selectedNotebookHeader() const { return m_selectedNotebookHeader; }
    QLabel *selectedNotebookCell() const { return m_selectedNotebookCell; }
    QLabel *allNotebooksHeader() const { return m_allNotebooksHeader; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    const TWTheme *m_theme;
    QLabel *m_selectedNotebookHeader;
    QLabel *m_selectedNotebookCell;
    QLabel *m_checkView;
    QLabel *m_allNotebooksHeader;
};

class TWNotebookViewController : public VeskDatabaseViewMappingsTableViewController
{
    Q_OBJECT
public:
    TWNotebookViewController(std::shared_ptr<VeskDatabase> database,
                             std::shared_ptr<TWDatabaseManager> databaseManager,
                             std::shared_ptr<TWEvernoteManager> evernoteManager,
                             TWNotebook::Ptr selectedNotebook, QWidget *parent = nullptr);
    ~TWNotebookViewController() override;

    // Not owned.
    void setNotebookDelegate(TWNotebookViewControllerDelegate *delegate) { m_notebookDelegate = delegate; }
    // Where refresh failures are shown; not owned. A message box presenter of its own until set.
    void setAlertPresenter(TWAlertPresenter *presenter) { m_alertPresenter = presenter; }

    const TWNotebook::Ptr &selectedNotebook() const { return m_selectedNotebook; }
    void setSelectedNotebook(TWNotebook::Ptr notebook);

    TWNotebookTableHeader *headerView() const { return m_headerView; }
    QToolButton *refreshButton() const { return m_refreshButton; }

    // Asks the account for its notebooks; the item stays disabled until the answer has been handled.
    void refreshNotebook();
    void handleErrorWithTitle(const QString &title, const QString &message);
    // The alert message for a failed refresh.
    static QString refreshErrorMessage(const platform::Error &error);

    void viewDidAppear(bool animated) override;
    // Escape leaves the picker, as its Back does.
    bool escapeKeyPressed() override;

signals:
    // A refresh has been answered and handled.
    void refreshFinished();

protected:
    QVariant dataForRowAtIndexPath(const platform::IndexPath &indexPath, int role) const override;
    void viewDidLoad() override;
    void veskDatabaseModified() override;

private:
    void showSection();
    void selectRowOfSelectedNotebook();
    // The user chose the row at `index`.
    void choose(const QModelIndex &index);
    void refreshAnswered(const std::optional<platform::Error> &error, bool failed);

    std::shared_ptr<TWEvernoteManager> m_evernoteManager;
    std::shared_ptr<TWDatabaseManager> m_databaseManager;
    TWNotebook::Ptr m_selectedNotebook;
    TWNotebookViewControllerDelegate *m_notebookDelegate = nullptr;
    TWMessageBoxAlertPresenter m_ownPresenter;
    TWAlertPresenter *m_alertPresenter = &m_ownPresenter;
    TWNotebookTableHeader *m_headerView;
    QToolButton *m_refreshButton;
};
