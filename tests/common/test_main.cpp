// Test entry shared by every area: a Qt application object must exist before anything touches the
// main queue, the clipboard or the standard paths, and the standard paths must point into a private
// temporary home so that no test ever reads or writes the user's real files. Proxy settings from the
// environment are dropped before any thread starts: libcurl would otherwise send the requests meant
// for the tests' own servers on 127.0.0.1 to whatever proxy the developer's shell names.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        qunsetenv(name);
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
