// An operation whose work is one block.
#pragma once

#include "platform/Operation.h"

#include <functional>
#include <memory>

namespace platform {

class BlockOperation : public Operation
{
public:
    explicit BlockOperation(std::function<void()> block);
    static std::shared_ptr<BlockOperation> create(std::function<void()> block);

protected:
    void main() override;

private:
    const std::function<void()> m_block;
};

} // namespace platform
