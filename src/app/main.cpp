// Program entry. Until the start-up sequence exists the program reports its version and the folder
// its store will live in, so that `make run` shows a working build.
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));

    const QString storeFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QTextStream out(stdout);
    out << "Tarnwick " << QCoreApplication::applicationVersion() << '\n'
        << "store folder: " << QDir::toNativeSeparators(storeFolder) << '\n';
    return 0;
}
