// Alerts that the application core raises on its own (not from a screen), such as the URL scheme's
// "Not logged in". The core cannot show a window itself: the user interface installs the presenter
// that shows them, and until it has, an alert is only logged.
#pragma once

#include <QString>

#include <functional>

struct TWAppAlert
{
    QString title;
    QString message;
    QString buttonTitle;

    friend bool operator==(const TWAppAlert &, const TWAppAlert &) = default;
};

class TWAppAlerts
{
public:
    using Presenter = std::function<void(const TWAppAlert &alert)>;

    // Main thread. The user interface installs its presenter at window set-up; an empty one removes it.
    static void setPresenter(Presenter presenter);

    // Main thread: hands `alert` to the installed presenter.
    static void present(const TWAppAlert &alert);
};
