/*
 * Runs a nested event loop around a window made on the stack of wait: a 2-second timer and Try
 * Again both call the same attempt, which asks tryAgain for the current reason. An empty answer
 * sets opened and ends the loop; any other text replaces the message and the accessible name.
 * Quit, closing the window and the application's quit handler end the loop with opened still
 * false. Everything the connections touch lives on the stack, so the loop must have ended before
 * wait returns.
 */
#include "Controllers/TWStoreWaitWindow.h"

#include "Controllers/TWWidgetDump.h"
#include "Models/TWAppDelegate.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Long enough not to keep a full disk busy, short enough that the user sees it go on.
constexpr int kRetryMilliseconds = 2000;

class WaitWindow : public QWidget
{
public:
    explicit WaitWindow(QEventLoop &loop) : m_loop(loop) {}

protected:
    // Ending the loop here makes closing the window count the same as Quit.
    void closeEvent(QCloseEvent *event) override
    {
        QWidget::closeEvent(event);
        m_loop.quit();
    }

private:
    QEventLoop &m_loop;
};

} // namespace

bool TWStoreWaitWindow::wait(const QString &reason, const std::function<QString()> &tryAgain)
{
    QEventLoop loop;
    bool opened = false;
    WaitWindow window(loop);
    window.setWindowTitle(QApplication::applicationDisplayName());
    window.setObjectName(QStringLiteral("storeWaitWindow"));

    auto *message = new QLabel(reason, &window);
    message->setObjectName(QStringLiteral("storeWaitReason"));
    message->setTextFormat(Qt::PlainText); // a path may look like markup
    message->setWordWrap(true);
    auto *hint =
        new QLabel(QApplication::translate("TWStoreWaitWindow",
                                           "Tarnwick starts by itself as soon as it can store clips again."),
                   &window);
    hint->setWordWrap(true);
    auto *tryButton = new QPushButton(QApplication::translate("TWStoreWaitWindow", "Try Again"), &window);
    auto *quitButton = new QPushButton(QApplication::translate("TWStoreWaitWindow", "Quit"), &window);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(quitButton);
    buttons->addWidget(tryButton);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(message);
    layout->addWidget(hint);
    layout->addStretch();
    layout->addLayout(buttons);
    tryButton->setDefault(true);
    window.setAccessibleName(reason);

    // Captures the locals by reference; they outlive every call, because the timer and the window
    // whose signals call it are destroyed when wait returns.
    const auto attempt = [&] {
        const QString now = tryAgain();
        if (now.isEmpty()) {
            opened = true;
            loop.quit();
            return;
        }
        message->setText(now);
        window.setAccessibleName(now);
    };
    QTimer retry;
    retry.setInterval(kRetryMilliseconds);
    // The window is the context, so these connections end with it.
    QObject::connect(&retry, &QTimer::timeout, &window, attempt);
    QObject::connect(tryButton, &QPushButton::clicked, &window, attempt);
    QObject::connect(quitButton, &QPushButton::clicked, &loop, &QEventLoop::quit);

    // A quit signal ends the wait, not an event loop that has not started yet.
    TWAppDelegate::setQuitHandler([&loop] { loop.quit(); });
    window.resize(420, 180);
    window.show();
    TWWidgetDump::startIfRequested(&window);
    // Started only after the window is shown, so the first automatic retry comes 2 seconds after
    // it appears.
    retry.start();
    loop.exec();
    // Cleared before the loop leaves scope, so a later quit signal never reaches a destroyed loop.
    TWAppDelegate::setQuitHandler({});
    return opened;
}
