#include "Helpers/TWAppAlerts.h"

#include "platform/Logging.h"

namespace {

TWAppAlerts::Presenter &presenter()
{
    static TWAppAlerts::Presenter installed;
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
