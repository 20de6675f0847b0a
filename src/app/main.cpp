// Program entry: the Qt application object for the widgets, the window step handed to the start-up
// list (the screens live above the application core) with the window that waits for a store that
// cannot be opened yet, and the delegate runs the rest.
#include "Controllers/TWStoreWaitWindow.h"
#include "Controllers/WindowInitializer.h"
#include "Models/TWAppDelegate.h"
#include "Models/TarnwickInitialization.h"
#include "Models/VeskDatabaseInitializer.h"
#include "platform/MallocTuning.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Before anything allocates: large blocks go back to the system when freed.
    platform::holdMallocThresholds();
    // The session page's web engine shares its drawing contexts with the widgets; this must be
    // asked before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    TarnwickInitialization::setWindowInitializer(&WindowInitializer::run);
    VeskDatabaseInitializer::setStoreWait(&TWStoreWaitWindow::wait);
    return TWAppDelegate::main(application);
}
