// Alerts and prompts: a title, a message, a cancel button and up to a few other buttons. The answer
// is the index of the button pressed: 0 for the cancel button, 1, 2, ... for the others in order.
//
// Screens hold a TWAlertPresenter and never open a message box themselves, so tests can put a
// recording double in its place and answer for the user. The real presenter never blocks: the alert
// is window-modal and the answer arrives later through the event loop (a nested event loop under a
// screen would let store notifications and clipboard ticks re-enter it).
//
// Every text is shown as plain text: a message may carry text from outside (a page title, the note
// service's error description).
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

struct TWAlert
{
    QString title;
    QString message;
    QString cancelButtonTitle;
    QStringList otherButtonTitles;
};

// The question the collection screen and the settings both ask before the program uses the location.
TWAlert locationAccessAlert();

class TWAlertPresenter
{
public:
    using Answer = std::function<void(int buttonIndex)>;

    virtual ~TWAlertPresenter();

    // Shows `alert` over the window of `parent` and calls `answer` once with the pressed button's
    // index; closing the alert any other way (Escape) counts as the cancel button.
    virtual void presentAlert(QWidget *parent, const TWAlert &alert, Answer answer) = 0;
};

// The presenter of the running program: a QMessageBox opened with open().
class TWMessageBoxAlertPresenter : public TWAlertPresenter
{
public:
    // Presented while the program is in the background, it is presented as by
    // presentAlertWithoutActivating.
    void presentAlert(QWidget *parent, const TWAlert &alert, Answer answer) override;
    // The same for an alert the program raises on its own, not in answer to the user: it shows over
    // its window without making the program the active one (the user may be working in another).
    // Shown while the program is in the background, it is not modal (a modal window is activated
    // as it is shown) but keeps its window as one: the window takes no input while it is open, and
    // the alert takes the keyboard once the user comes to the window.
    void presentAlertWithoutActivating(QWidget *parent, const TWAlert &alert, Answer answer);

    // The message box of the alert presented last while it is open, else null (tests look at it).
    QMessageBox *currentMessageBox() const;

private:
    void present(QWidget *parent, const TWAlert &alert, Answer answer, bool activate);

    QPointer<QMessageBox> m_current;
};
