/*
 * Runs a stored function as the operation's work; an empty function makes main() do nothing.
 */
#include "platform/BlockOperation.h"

namespace platform {

BlockOperation::BlockOperation(std::function<void()> block) : m_block(std::move(block)) {}

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> block)
{
    return std::make_shared<BlockOperation>(std::move(block));
}

void BlockOperation::main()
{
    if (m_block)
        m_block();
}

} // namespace platform
