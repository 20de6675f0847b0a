// A writer process for the tests of the store's own log: opens a store file as the program does and
// commits one row at a time through a connection, writing the number of every row whose commit
// returned to a descriptor it inherited, until killed or COUNT rows are done. The log is checkpointed
// every CHECKPOINT_FRAMES frames, so it starts over as often as the test wants.
//
//   store_writer_probe FILE FIRST_ID COUNT CHECKPOINT_FRAMES REPORT_FD
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Value.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: store_writer_probe FILE FIRST_ID COUNT CHECKPOINT_FRAMES REPORT_FD\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    const int firstId = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    const int reportFd = std::atoi(argv[5]);
    VeskDatabaseOpenReport report;
    const auto database =
        VeskDatabase::create(QString::fromLocal8Bit(argv[1]), VeskDatabase::propertyListSerializer(),
                             VeskDatabase::propertyListDeserializer(), {}, {}, {}, {}, {}, &report);
    if (!database) {
        std::fprintf(stderr, "store_writer_probe: cannot open the store\n");
        return 3;
    }
    // The store's own log is never set aside: the test sees the writer end before its first commit.
    if (!report.foreignLogMovedTo.isEmpty()) {
        std::fprintf(stderr, "store_writer_probe: the log was set aside to %s\n",
                     qPrintable(report.foreignLogMovedTo));
        return 6;
    }
    database->setCheckpointLogFramesForTesting(std::atoi(argv[4]));
    const auto connection = database->newConnection();
    for (int id = firstId; id < firstId + count; ++id) {
        const QString key = QStringLiteral("w-%1").arg(id);
        const bool committed = connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
            t.setObject(platform::Value::make(QVariant(key)), key, QStringLiteral("c"));
        });
        if (!committed) {
            std::fprintf(stderr, "store_writer_probe: commit of row %d failed\n", id);
            return 4;
        }
        if (write(reportFd, &id, sizeof id) < 0)
            return 5;
    }
    return 0;
}
