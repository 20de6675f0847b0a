// The store the application benchmarks run on: a fresh store file of the program's shape (every
// extension the start-up registers) in a temporary folder, made the shared model manager's database,
// with private settings, the access layer and a connection of its own.
#pragma once

#include "Models/TWClip.h"
#include "Models/TWDatabaseManager.h"
#include "Models/TWSettings.h"
#include "Models/VeskDatabaseInitializer.h"
#include "Models/model/VeskModelManager.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "platform/DispatchQueue.h"

#include <QCoreApplication>

#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace appbench {

// Runs every block queued on the main queue so far, as the program's event loop does between two
// copies. A timed loop of writes on the main thread that never turned it would keep each commit's
// modified notification (and the change records it holds) until the round ends: tens of megabytes
// the program never holds, and a page fault for every fresh page of it.
inline void drainMainQueue()
{
    bool reached = false;
    platform::DispatchQueue::main()->async([&reached] { reached = true; });
    while (!reached)
        QCoreApplication::processEvents();
}

// Benchmarks that need an X display: without one, the program runs itself again under the tests'
// Xvfb script (`script`) and this call does not return; false when that could not be done.
inline bool hasXDisplayOrRunUnderXvfb(int argc, char **argv, const char *script)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("TARNWICK_BENCH_UNDER_XVFB"))
        return true;
    qputenv("TARNWICK_BENCH_UNDER_XVFB", "1");
    std::vector<char *> arguments{const_cast<char *>(script)};
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv(script, arguments.data());
    std::perror("cannot run under Xvfb");
    return false;
}

// Benchmarks of web pages on the X display (run under Xvfb when there is none): the settings the
// program's window uses, made before the application object; false when no display could be had.
inline bool prepareWebEngineBench(int argc, char **argv, const char *script)
{
    if (!hasXDisplayOrRunUnderXvfb(argc, argv, script))
        return false;
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}

// Every this many writes a timed loop drains the main queue.
constexpr int kWritesPerMainQueueTurn = 100;

struct Store
{
    QTemporaryDir dir;
    std::unique_ptr<TWSettings> settings;
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<TWDatabaseManager> layer;
    std::shared_ptr<VeskDatabaseConnection> direct;

    Store()
    {
        settings =
            std::make_unique<TWSettings>(dir.filePath(QStringLiteral("settings.conf")), QStringLiteral("1"));
        TWClip::setDataFileDirectoryForTesting(dir.filePath(QStringLiteral("Clip")));
        database = VeskDatabase::create(dir.filePath(QStringLiteral("Tarnwick")));
        // Otherwise the registrations' connection holds the file open for 10 s, and each round's
        // close below would spin that long.
        database->setRegistrationConnectionLifetime(0);
        VeskDatabaseInitializer::initializeDatabase(*database);
        auto manager = std::make_shared<VeskModelManager>();
        manager->setDatabase(database);
        VeskModelManager::setSharedManager(manager);
        layer = std::make_shared<TWDatabaseManager>(database->newConnection(), settings.get());
        direct = database->newConnection();
    }
    ~Store()
    {
        TWClip::fileQueue()->sync([] {});
        const QString path = database->databasePath();
        layer.reset();
        direct.reset();
        VeskModelManager::setSharedManager(nullptr);
        database.reset();
        while (VeskDatabaseManager::isRegisteredForTesting(path))
            std::this_thread::yield();
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
};

} // namespace appbench
