// A small program that copies as a browser does: it offers several formats at once on the X
// clipboard (xclip offers one), owns the clipboard until its standard input ends, and says "ready"
// on its standard output once it does. With --hold it is an owner slow to hand its content over: each
// answer waits for a line on its standard input (or its end).
//
//   clipboard_owner [--hold] TYPE FILE [TYPE FILE ...]
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// Lines that arrived while no answer waited: each lets one later answer go at once.
int releasesAhead = 0;
bool inputEnded = false;

// Reads standard input until a line or its end.
void waitForRelease()
{
    if (releasesAhead > 0) {
        --releasesAhead;
        return;
    }
    char c = 0;
    while (!inputEnded) {
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            inputEnded = true;
        else if (c == '\n')
            return;
    }
}

class HeldMimeData : public QMimeData
{
protected:
    QVariant retrieveData(const QString &type, QMetaType metaType) const override
    {
        waitForRelease();
        return QMimeData::retrieveData(type, metaType);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    const bool hold = !arguments.isEmpty() && arguments.first() == QLatin1String("--hold");
    if (hold)
        arguments.removeFirst();
    if (arguments.isEmpty() || arguments.size() % 2 != 0) {
        std::fprintf(stderr, "usage: clipboard_owner [--hold] TYPE FILE [TYPE FILE ...]\n");
        return 2;
    }
    QMimeData *mimeData = hold ? new HeldMimeData : new QMimeData;
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        QFile file(arguments.at(i + 1));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            return 2;
        }
        mimeData->setData(arguments.at(i), file.readAll());
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(mimeData, QClipboard::Clipboard);
    std::printf("ready\n");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (size <= 0) {
            inputEnded = true;
            application.quit();
            return;
        }
        releasesAhead += int(std::count(buffer, buffer + size, '\n'));
    });
    return application.exec();
}
