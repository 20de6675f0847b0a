// Program entry: the Qt application object for the widgets to come, and the delegate runs the rest.
#include "Models/TWAppDelegate.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    return TWAppDelegate::main(application);
}
