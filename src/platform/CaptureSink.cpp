/*
 * An spdlog sink that formats each message with LogLineFormatter and stores one line per message.
 * Its own mutex lets tests read the lines while loggers are still writing.
 */
#include "CaptureSink.h"

#include "LogLineFormatter.h"

namespace platform {

CaptureSink::CaptureSink()
{
    set_formatter_(std::make_unique<LogLineFormatter>());
}

QStringList CaptureSink::lines() const
{
    std::lock_guard lock(m_linesMutex);
    return m_lines;
}

bool CaptureSink::contains(const QString &text) const
{
    std::lock_guard lock(m_linesMutex);
    for (const QString &line : m_lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void CaptureSink::clear()
{
    std::lock_guard lock(m_linesMutex);
    m_lines.clear();
}

void CaptureSink::sink_it_(const spdlog::details::log_msg &msg)
{
    spdlog::memory_buf_t buffer;
    formatter_->format(msg, buffer);
    QString line = QString::fromUtf8(buffer.data(), qsizetype(buffer.size()));
    // The formatted line ends in a newline; it is cut so that lines() and contains() see bare
    // text.
    if (line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    // Only the append is locked; the formatting above runs under base_sink's own mutex.
    std::lock_guard lock(m_linesMutex);
    m_lines.append(line);
}

} // namespace platform
