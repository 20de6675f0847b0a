// Alerts that the application core raises on its own (not from a screen), such as the URL scheme's
// "Not logged in". The core cannot show a window itself: the user interface installs the presenter
// that shows them, and until it has, an alert is only logged.
#pragma once

#include <QString>

#include <functional>
#include <optional>

struct TWAppAlert
{
    QString title;
    QString message;
    QString buttonTitle;

    friend bool operator==(const TWAppAlert &, const TWAppAlert &) = default;
};

// A question with two answers: refusing (also what closing it any other way means) and allowing.
struct TWAppQuestion
{
    QString title;
    QString message;
    QString refuseButtonTitle;
    QString allowButtonTitle;

    friend bool operator==(const TWAppQuestion &, const TWAppQuestion &) = default;
};

class TWAppAlerts
{
public:
    using Presenter = std::function<void(const TWAppAlert &alert)>;
    // Shows the question and calls the answer once, on the main thread, with whether the user allowed;
    // none when no one was asked (no window, or it went away first), which refuses this once.
    using Answer = std::function<void(std::optional<bool> allowed)>;
    using Asker = std::function<void(const TWAppQuestion &question, Answer answer)>;

    // Main thread. The user interface installs its presenter at window set-up; an empty one removes it.
    static void setPresenter(Presenter presenter);

    // Main thread: hands `alert` to the installed presenter.
    static void present(const TWAppAlert &alert);
    // Main thread: the same, or, before the window has installed its presenter (during start-up),
    // keeps the alert and hands it over from the event loop once one is installed.
    static void presentWhenShown(const TWAppAlert &alert);

    // Main thread. The user interface installs its asker with its presenter; an empty one removes it.
    static void setAsker(Asker asker);
    // Main thread: hands `question` to the installed asker; without one (no window) the answer is that
    // no one was asked, at once.
    static void ask(const TWAppQuestion &question, Answer answer);
};
