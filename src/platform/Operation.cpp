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
    if (m_finished.exchange(true))
        return;
    m_executing.store(false);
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
