// A screen shown over a window until it is dismissed: the sign-in screen while the user is signed out,
// the sign-in pages over it, the settings. The presented widget covers the whole window (full screen)
// or sits in the middle of the dimmed window (form sheet, as a pad shows settings and sign-in); the
// window's own content takes no pointer input meanwhile. Presentations stack: a presented screen may
// present another over itself.
//
// Showing and dismissing slide the screen up and down unless animations are off; the completion runs
// once the screen is in place or gone. A dismissed screen is deleted later. Main thread only.
#pragma once

#include <QWidget>

#include <functional>

class TWModalPresentation
{
public:
    enum class Style
    {
        FullScreen,
        FormSheet,
    };
    static constexpr QSize kFormSheetSize{540, 620};

    TWModalPresentation() = delete;

    // Shows `presented` (taking it) over the window of `presenter`.
    static void present(QWidget *presenter, QWidget *presented, bool animated,
                        Style style = Style::FullScreen, std::function<void()> completion = {});
    // Dismisses the presentation that shows `widget` or one of its ancestors; answers false (and runs
    // nothing) when `widget` is not presented.
    static bool dismiss(QWidget *widget, bool animated, std::function<void()> completion = {});

    // The presented screen that holds `widget` (itself or an ancestor), or null.
    static QWidget *presentedAncestor(QWidget *widget);
    // The screen presented last over the window of `widget` that is still shown, or null.
    static QWidget *topPresentedWidget(QWidget *widget);
};
