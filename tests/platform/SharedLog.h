// An append-only record that several threads write and a test reads.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

template <class T> class SharedLog
{
public:
    void add(T value)
    {
        std::lock_guard lock(m_mutex);
        m_values.push_back(std::move(value));
    }
    std::vector<T> values() const
    {
        std::lock_guard lock(m_mutex);
        return m_values;
    }
    size_t size() const { return values().size(); }
    // The values so far, leaving the record empty.
    std::vector<T> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_values, {});
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_values;
};
