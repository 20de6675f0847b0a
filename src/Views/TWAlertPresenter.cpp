#include "Views/TWAlertPresenter.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <utility>

TWAlertPresenter::~TWAlertPresenter() = default;

void TWMessageBoxAlertPresenter::presentAlert(QWidget *parent, const TWAlert &alert, Answer answer)
{
    present(parent, alert, std::move(answer), true);
}

void TWMessageBoxAlertPresenter::presentAlertWithoutActivating(QWidget *parent, const TWAlert &alert,
                                                               Answer answer)
{
    present(parent, alert, std::move(answer), false);
}

void TWMessageBoxAlertPresenter::present(QWidget *parent, const TWAlert &alert, Answer answer, bool activate)
{
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    box->setWindowTitle(alert.title);
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.title);
    box->setInformativeText(alert.message);
    // The informative text gets a label of its own that guesses rich text; no label of an alert may.
    for (QLabel *label : box->findChildren<QLabel *>()) {
        label->setTextFormat(Qt::PlainText);
        // The title stands out above the message, as an alert's does.
        if (label->text() == alert.title && !alert.title.isEmpty()) {
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
        }
    }

    QList<QAbstractButton *> buttons;
    QPushButton *cancel = nullptr;
    if (!alert.cancelButtonTitle.isEmpty())
        cancel = box->addButton(alert.cancelButtonTitle, QMessageBox::RejectRole);
    buttons.append(cancel);
    for (const QString &title : alert.otherButtonTitles)
        buttons.append(box->addButton(title, QMessageBox::AcceptRole));
    if (cancel)
        box->setEscapeButton(cancel);
    if (buttons.size() > 1)
        box->setDefaultButton(static_cast<QPushButton *>(buttons.last()));

    // finished() comes once, for a button press as for Escape or the window being closed.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answer = std::move(answer)] {
        const qsizetype index = buttons.indexOf(box->clickedButton());
        if (answer)
            answer(index > 0 ? int(index) : 0);
    });
    m_current = box;
    box->open();
}

QMessageBox *TWMessageBoxAlertPresenter::currentMessageBox() const
{
    return m_current;
}

TWAlert locationAccessAlert()
{
    return {QCoreApplication::translate("TWAlert", "Let Tarnwick Access Location?"),
            QCoreApplication::translate(
                "TWAlert",
                "This allow Tarnwick save location when you clips, and keep Tarnwick running in background."),
            QCoreApplication::translate("TWAlert", "Not now"),
            {QCoreApplication::translate("TWAlert", "Yes")}};
}
