#include "Controllers/WindowInitializer.h"

#include "Controllers/ClipCollectionViewController.h"
#include "Controllers/TWAppWindow.h"
#include "Controllers/TWWidgetDump.h"
#include "Models/TWAppDelegate.h"
#include "Models/TWEvernoteManager.h"

#include <QGuiApplication>

void WindowInitializer::run()
{
    const std::shared_ptr<TWEvernoteManager> manager = TWEvernoteManager::sharedManager();
    // The delegate owns the window for the life of the process; it goes before the application.
    auto *window = new TWAppWindow(new ClipCollectionViewController(manager), manager, /*useTray=*/true,
                                   TWAppDelegate::sharedDelegate());
    TWAppWindow::setShared(window);
    // The window decides when the program ends (after the preview has stored its page), not the last
    // window closing.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    window->makeKeyAndVisible();
    TWAppWindow::setUpAppearance();
    TWWidgetDump::startIfRequested(window);
}
