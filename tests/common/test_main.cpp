// Test entry shared by every area: a Qt application object (a QApplication in areas that test
// widgets) must exist before anything touches the main queue, the clipboard or the standard paths,
// and the standard paths must point into a private temporary home so that no test ever reads or
// writes the user's real files. The home is private to this process too: test runs in parallel
// (ctest -j, several checkouts) would otherwise share one store folder, one settings file and one set
// of log files. Proxy settings from the environment are dropped before any thread starts: libcurl
// would otherwise send the requests meant for the tests' own servers on 127.0.0.1 to whatever proxy
// the developer's shell names.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#ifdef TARNWICK_TEST_WIDGETS
#include <QApplication>
#endif

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Standard-paths test mode puts every location under $HOME/.qttest; $HOME is made private first.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tarnwick-home-XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot make a temporary home folder: %s\n", qPrintable(home.errorString()));
        return 1;
    }
    qputenv("HOME", QFile::encodeName(home.path()));
    for (const char *name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        qunsetenv(name);
    QStandardPaths::setTestModeEnabled(true);
#ifdef TARNWICK_TEST_WIDGETS
    // The web engine shares its GL contexts with the widgets; it must be told before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
#else
    QGuiApplication app(argc, argv);
#endif
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
