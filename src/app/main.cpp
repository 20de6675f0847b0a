// Program entry: the Qt application object for the widgets to come, and the delegate runs the rest.
#include "Models/TWAppDelegate.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // The session page's web engine shares its drawing contexts with the widgets; this must be
    // asked before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    return TWAppDelegate::main(application);
}
