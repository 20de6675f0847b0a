#include "platform/Operation.h"

namespace platform {

Operation::Operation() = default;
Operation::~Operation() = default;

void Operation::start()
{
    if (!isCancelled()) {
        setExecuting(true);
        main();
    }
    finish();
}

void Operation::cancel()
{
    m_cancelled.store(true);
}

void Operation::finish()
{
    // Executing ends first, so that whoever sees the operation finished never sees it still executing.
    m_executing.store(false);
    if (m_finished.exchange(true))
        return;
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        handler.swap(m_finishHandler);
    }
    if (handler)
        handler();
}

void Operation::setFinishHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_finishHandler = std::move(handler);
}

} // namespace platform
