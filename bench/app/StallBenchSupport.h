// What the main-thread stall benchmarks share: a large picture to clip, the main thread's CPU time,
// and a row of figures for a line of the summary.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QRandomGenerator>
#include <QStringList>

#include <ctime>
#include <vector>

namespace appbench {

// About 20 MB: noise that PNG cannot squeeze. Another picture for each round.
inline QByteArray hugePng(int round)
{
    QImage image(2900, 2300, QImage::Format_RGB32);
    QRandomGenerator random(quint32(round + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return bytes;
}

// The calling thread's CPU time: on a loaded machine a main-thread gap can be a wait for a core.
inline qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// "12, 7, 30": the figures in whole milliseconds.
inline QString joined(const std::vector<double> &values)
{
    QStringList parts;
    for (double value : values)
        parts << QString::number(value, 'f', 0);
    return parts.join(QStringLiteral(", "));
}

} // namespace appbench
