#include "Helpers/TWAppAlerts.h"

#include "platform/Logging.h"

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

} // namespace

void TWAppAlerts::setPresenter(Presenter presenter)
{
    ::presenter() = std::move(presenter);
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
    if (answer)
        answer(std::nullopt);
}
