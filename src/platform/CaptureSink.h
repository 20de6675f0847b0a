// A sink that keeps every formatted line in memory, so tests can check what was logged.
#pragma once

#include <QString>
#include <QStringList>

#include <spdlog/sinks/base_sink.h>

#include <mutex>

namespace platform {

class CaptureSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    CaptureSink();

    // The lines written so far, without their end-of-line. Call Logging::flush() first to include
    // lines still waiting to be written.
    QStringList lines() const;
    // Whether any line contains `text`.
    bool contains(const QString &text) const;
    void clear();

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override {}

private:
    mutable std::mutex m_linesMutex;
    QStringList m_lines;
};

} // namespace platform
