#include "Views/TWAlertPresenter.h"

#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <utility>

#include "platform/Logging.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

namespace {

// A box closed while it has the focus. On X, Qt hears that the focus left a window from the
// focus-out the window system sends that window a moment later, but closing a dialog destroys its
// window at once: Qt is then left with no focus window and the program counted active, and it drops
// the "nothing focused" that follows as no change. Unless the window manager then gives the focus to
// another window of the program (openbox does so for a modal dialog's window, not for a dialog that
// is not modal: the focus goes back to the program the user was in), nothing corrects it, and the
// watcher, which clips only while the program is in the background, stays stopped. So the box's
// window is only hidden then (the box answers as usual), and goes with the box once Qt has seen the
// focus leave it.
class CloseOnceUnfocused : public QObject
{
public:
    static void install(QMessageBox *box)
    {
        QWindow *window = box->windowHandle();
        if (window && QGuiApplication::platformName() == QLatin1String("xcb"))
            new CloseOnceUnfocused(box, window);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window || event->type() != QEvent::Close ||
            m_window != QGuiApplication::focusWindow())
            return false;
        if (std::exchange(m_closed, true))
            return true;
        QPointer<QMessageBox> box(m_box);
        box->hide();
        // Closed from outside (the window manager's close): answered as the cancel button.
        if (!std::exchange(m_answering, false))
            box->reject();
        if (box)
            deleteOnceUnfocused(box);
        return true;
    }

private:
    CloseOnceUnfocused(QMessageBox *box, QWindow *window) : QObject(box), m_box(box), m_window(window)
    {
        window->installEventFilter(this);
        // Comes just before the box closes itself.
        connect(box, &QMessageBox::buttonClicked, this, [this] { m_answering = true; });
    }

    static void deleteOnceUnfocused(QMessageBox *box)
    {
        if (QGuiApplication::focusWindow() != box->windowHandle()) {
            box->deleteLater();
            return;
        }
        QObject::connect(
            qGuiApp, &QGuiApplication::focusWindowChanged, box, [box] { box->deleteLater(); },
            Qt::SingleShotConnection);
        // A focus-out that never comes (no window manager, no focus given at all) keeps no hidden box.
        QTimer::singleShot(kLongestFocusWait, box, [box] { box->deleteLater(); });
    }

    static constexpr int kLongestFocusWait = 1000;

    QMessageBox *m_box;
    QPointer<QWindow> m_window;
    bool m_answering = false;
    bool m_closed = false;
};

// A box the program raises on its own while the user is in another program. A modal box is no choice
// there: Qt asks the window manager to activate every modal window it maps, and openbox grants it,
// which would take the user from the program they work in (and stop the watcher, which clips only
// while the program is in the background). So such a box is shown not modal, and stands in for a
// modal one itself: its window takes no input while it is open, and once the user comes to the
// window (a pager, Alt+Tab, a click on it) the box takes the keyboard from it. That focus is handed
// over on X directly: the window has just got the focus, and the window manager would refuse the
// box's own request to be activated as focus stealing (its time is older than the user's last
// action), leaving the keyboard in a window that takes none.
//
// A modal box needs the same hand-over: a click on its window is refused, as it should be, but the
// window manager still gives that window the focus, and the keys then go to a window Qt blocks, so
// Return and Escape would not answer the question until it was clicked.
class KeepsItsWindow : public QObject
{
public:
    // For a box shown not modal: also drops its window's input. False when the box is to be modal.
    static bool install(QMessageBox *box)
    {
        QWindow *handle = windowOf(box);
        if (!handle || !box->testAttribute(Qt::WA_ShowWithoutActivating) ||
            QGuiApplication::applicationState() == Qt::ApplicationActive)
            return false;
        new KeepsItsWindow(box, handle, true);
        return true;
    }
    // For a modal box: only takes the keyboard back from its window.
    static void installForModal(QMessageBox *box)
    {
        if (QWindow *handle = windowOf(box))
            new KeepsItsWindow(box, handle, false);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_dropsInput || watched != m_window || !m_box->isVisible())
            return false;
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
            // Said, as a press that seems to do nothing is what a user reports.
            TW_LOG_DEBUG(QStringLiteral("a %1 at a window under an alert is ignored")
                             .arg(event->type() == QEvent::KeyPress ? QStringLiteral("key press")
                                                                    : QStringLiteral("click")));
            return true;
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        // What another program drops on it, which a modal box would refuse too.
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

private:
    static QWindow *windowOf(QMessageBox *box)
    {
        QWidget *window = box->parentWidget() ? box->parentWidget()->window() : nullptr;
        QWindow *handle = window ? window->windowHandle() : nullptr;
        return handle && QGuiApplication::platformName() == QLatin1String("xcb") ? handle : nullptr;
    }

    KeepsItsWindow(QMessageBox *box, QWindow *window, bool dropsInput)
        : QObject(box), m_box(box), m_window(window), m_dropsInput(dropsInput)
    {
        s_open.append(this);
        if (dropsInput)
            window->installEventFilter(this);
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focused) {
            if (focused && focused == m_window && isTheLastShownOverItsWindow())
                giveTheBoxTheFocus();
        });
    }

    ~KeepsItsWindow() override { s_open.removeOne(this); }

    bool isTheLastShownOverItsWindow() const
    {
        for (auto it = s_open.crbegin(); it != s_open.crend(); ++it) {
            if ((*it)->m_window == m_window && (*it)->m_box->isVisible())
                return *it == this;
        }
        return false;
    }

    void giveTheBoxTheFocus()
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return;
        xcb_connection_t *connection = x11->connection();
        // A box not yet on the screen refuses it; that refusal is nobody's concern.
        const xcb_void_cookie_t cookie = xcb_set_input_focus_checked(
            connection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(m_box->winId()), XCB_CURRENT_TIME);
        xcb_discard_reply(connection, cookie.sequence);
        xcb_flush(connection);
    }

    static inline QList<KeepsItsWindow *> s_open;
    QMessageBox *m_box;
    QPointer<QWindow> m_window;
    bool m_dropsInput;
};

void showBox(QMessageBox *box)
{
    if (KeepsItsWindow::install(box)) {
        box->setWindowModality(Qt::NonModal);
        box->show();
    } else {
        KeepsItsWindow::installForModal(box);
        box->open();
    }
    CloseOnceUnfocused::install(box);
}

// Opens a box once the window it belongs to is on the screen. A dialog mapped before the window
// manager has taken its window in is not that window's dialog for it (openbox manages the dialog
// first and finds no window to tie it to): it is placed apart, and once the window is raised it lies
// behind it, while the window, blocked by it, ignores every click. A window the program shows at
// start (its screens ask their first questions as they appear) is on the screen once exposed.
class OpenOnceExposed : public QObject
{
public:
    OpenOnceExposed(QMessageBox *box, QWindow *window) : QObject(box), m_box(box), m_window(window)
    {
        window->installEventFilter(this);
        // A window that never comes on the screen (no window manager maps it, another desktop) must
        // not keep its question from being asked at all.
        QTimer::singleShot(kLongestWait, this, [this] { openNow(); });
    }

    static void open(QMessageBox *box)
    {
        QWidget *window = box->parentWidget() ? box->parentWidget()->window() : nullptr;
        QWindow *handle = window ? window->windowHandle() : nullptr;
        // A window hidden or minimised by the user is not waited for.
        if (!handle || !window->isVisible() || window->isMinimized() || handle->isExposed()) {
            showBox(box);
            return;
        }
        new OpenOnceExposed(box, handle);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Hidden again before it came on the screen (closed as the question was asked), the window
        // is no longer waited for, as a hidden window is not at the start.
        if (watched == m_window &&
            ((event->type() == QEvent::Expose && m_window->isExposed()) || event->type() == QEvent::Hide))
            openNow();
        return false;
    }

private:
    static constexpr int kLongestWait = 10000;

    void openNow()
    {
        if (m_opened)
            return;
        m_opened = true;
        if (m_window)
            m_window->removeEventFilter(this);
        // Shown from the event loop, not from inside the window's own expose or hide.
        QMetaObject::invokeMethod(
            m_box, [box = m_box] { showBox(box); }, Qt::QueuedConnection);
        deleteLater();
    }

    bool m_opened = false;
    QMessageBox *m_box;
    QPointer<QWindow> m_window;
};

} // namespace

TWAlertPresenter::~TWAlertPresenter() = default;

void TWMessageBoxAlertPresenter::presentAlert(QWidget *parent, const TWAlert &alert, Answer answer)
{
    // Raised while the user is in another program (a save that failed as the user left): it must not
    // take the user's focus there, nor make the program active, which stops the clipboard watcher.
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    present(parent, alert, std::move(answer), active);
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
    OpenOnceExposed::open(box);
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
