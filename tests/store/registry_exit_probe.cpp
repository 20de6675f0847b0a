// A small program for the database tests: a database object held by a static that was made before
// the registry of open store files was first used, as the program's shared managers are, and still
// held when the program exits, so that its destructor deregisters the file after main returns.
//
//   registry_exit_probe FOLDER
#include "VeskDatabase/VeskDatabase.h"

#include <QDir>

#include <cstdio>
#include <memory>

namespace {

// Destroyed after every function-local static first used in main.
std::shared_ptr<VeskDatabase> g_held;

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: registry_exit_probe FOLDER\n");
        return 2;
    }
    g_held =
        VeskDatabase::create(QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("held.sqlite")));
    if (!g_held) {
        std::fprintf(stderr, "cannot open the store\n");
        return 1;
    }
    std::printf("opened\n");
    return 0;
}
