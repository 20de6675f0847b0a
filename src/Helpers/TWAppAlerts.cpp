/*
 * Keeps the installed presenter and asker in function-local statics, plus a queue of alerts raised
 * before any presenter exists. presentWhenShown queues while none is installed, and setPresenter
 * later drains that queue from the event loop. ask answers with no value at once when no asker is
 * installed.
 */
#include "Helpers/TWAppAlerts.h"

#include "platform/Logging.h"

#include <QCoreApplication>

#include <vector>

namespace {

TWAppAlerts::Presenter &presenter()
{
    static TWAppAlerts::Presenter installed;
    return installed;
}

TWAppAlerts::Asker &asker()
{
    static TWAppAlerts::Asker installed;
    return installed;
}

std::vector<TWAppAlert> &waiting()
{
    static std::vector<TWAppAlert> alerts;
    return alerts;
}

} // namespace

void TWAppAlerts::setPresenter(Presenter presenter)
{
    ::presenter() = std::move(presenter);
    if (!::presenter() || waiting().empty())
        return;
    // From the event loop: start-up has shown the window (and whatever screen it opens with) by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            // The queue is swapped out before presenting, so an alert that goes back to
            // presentWhenShown (its presenter removed again meanwhile) lands in a fresh queue, not
            // the one being walked.
            const std::vector<TWAppAlert> alerts = std::exchange(waiting(), {});
            for (const TWAppAlert &alert : alerts)
                presentWhenShown(alert);
        },
        Qt::QueuedConnection);
}

void TWAppAlerts::presentWhenShown(const TWAppAlert &alert)
{
    if (::presenter())
        present(alert);
    else
        waiting().push_back(alert);
}

void TWAppAlerts::present(const TWAppAlert &alert)
{
    if (const Presenter &show = presenter())
        show(alert);
    else
        TW_LOG_WARN(QStringLiteral("no window to show the alert \"%1\"").arg(alert.title));
}

void TWAppAlerts::setAsker(Asker asker)
{
    ::asker() = std::move(asker);
}

void TWAppAlerts::ask(const TWAppQuestion &question, Answer answer)
{
    if (const Asker &show = asker()) {
        show(question, std::move(answer));
        return;
    }
    TW_LOG_WARN(QStringLiteral("no window to ask \"%1\": taken as refused").arg(question.title));
    // An empty Answer is allowed and is simply not called.
    if (answer)
        answer(std::nullopt);
}
