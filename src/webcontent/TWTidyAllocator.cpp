/*
 * Serves tidy's memory while tracking every block in a doubly linked list behind a header, so a
 * whole tidy step can be abandoned by freeing everything at once. beginRepair sets byte and
 * diagnostic caps from the input size. run executes one tidy step under setjmp. Passing the byte
 * cap, a failed malloc or realloc, a tidy panic, or too many diagnostics all lead to abandon,
 * which longjmps back to run; run then frees every block and returns Abandoned. Outside run,
 * m_step is null: caps are not enforced, and any failure aborts the process.
 */
#include "webcontent/TWTidyAllocator.h"

#include <tidy/tidybuffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

// These process-wide tunables are read at each beginRepair. For a 10 000-byte page, the cap is 64
// MiB plus 1 000 000 bytes, and the diagnostic cap is max(100000, 40000) = 100000.
std::atomic<std::size_t> TWTidyAllocator::fixedBytes{std::size_t(64) << 20};
std::atomic<std::size_t> TWTidyAllocator::bytesPerInputByte{100};
std::atomic<std::uint64_t> TWTidyAllocator::minimumDiagnostics{100000};
std::atomic<std::uint64_t> TWTidyAllocator::diagnosticsPerInputByte{4};

// Before every block: the links of the list of blocks and the size tidy asked for. Its alignment
// keeps the block after it aligned as malloc's are.
struct alignas(std::max_align_t) TWTidyAllocator::Block
{
    Block *previous;
    Block *next;
    std::size_t size;
};

const TidyAllocatorVtbl TWTidyAllocator::s_functions = {
    TWTidyAllocator::allocateBlock,
    TWTidyAllocator::reallocateBlock,
    TWTidyAllocator::releaseBlock,
    TWTidyAllocator::panicked,
};

namespace {

// This must equal sizeof(Block); the static_assert in the constructor stops the build where it
// does not.
constexpr std::size_t kHeader = 32; // sizeof(TWTidyAllocator::Block), checked below

// Clamps at the maximum instead of wrapping, so a huge input gets the largest cap rather than a
// small wrapped one.
std::size_t saturatedSum(std::size_t a, std::size_t b)
{
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

template <typename T> T saturatedProduct(T a, T b)
{
    return b != 0 && a > std::numeric_limits<T>::max() / b ? std::numeric_limits<T>::max() : a * b;
}

} // namespace

TWTidyAllocator::TWTidyAllocator()
{
    static_assert(sizeof(Block) == kHeader && alignof(Block) == alignof(std::max_align_t));
    vtbl = &s_functions;
}

TWTidyAllocator::~TWTidyAllocator()
{
    freeAll();
}

void TWTidyAllocator::beginRepair(std::size_t inputSize)
{
    m_limit = saturatedSum(fixedBytes.load(std::memory_order_relaxed),
                           saturatedProduct(bytesPerInputByte.load(std::memory_order_relaxed), inputSize));
    m_diagnosticsLimit = std::max(
        minimumDiagnostics.load(std::memory_order_relaxed),
        saturatedProduct<std::uint64_t>(diagnosticsPerInputByte.load(std::memory_order_relaxed), inputSize));
    m_diagnostics = 0;
    // The peak restarts from the bytes already held, so it records this repair's high-water mark,
    // including blocks left from document setup.
    m_peak = m_held;
}

TWTidyAllocator::Outcome TWTidyAllocator::run(TidyDoc tdoc, Step step, const char *input, _TidyBuffer *output,
                                              int *rc)
{
    // Nothing in this function changes after setjmp() but the memory `rc` points to, which is read
    // only when tidy returned; tidy's frames and the callbacks that jump hold no C++ objects.
    std::jmp_buf start;
    m_abandonedForDiagnostics = false;
    m_step = &start;
    // setjmp returns nonzero only when abandon jumps back here. The document's blocks are then all
    // gone, so the caller must never use that TidyDoc again.
    if (setjmp(start) != 0) {
        freeAll();
        return Abandoned;
    }
    switch (step) {
    case Parse:
        *rc = tidyParseString(tdoc, input);
        break;
    case CleanAndRepair:
        *rc = tidyCleanAndRepair(tdoc);
        break;
    case Save:
        *rc = tidySaveBuffer(tdoc, output);
        break;
    }
    // Cleared on normal return, so later allocations (setup, release) are uncapped and a failure
    // outside a step aborts.
    m_step = nullptr;
    return Finished;
}

std::uint64_t TWTidyAllocator::countDiagnostic()
{
    ++m_diagnostics;
    // Only a running step can be abandoned; outside one, the count just keeps growing.
    if (m_step && m_diagnostics > m_diagnosticsLimit)
        abandon(true);
    return m_diagnostics;
}

// Frees behind tidy's back: every TidyDoc or buffer whose blocks these were is left dangling.
void TWTidyAllocator::freeAll()
{
    for (Block *block = m_blocks; block;) {
        Block *next = block->next;
        std::free(block);
        block = next;
    }
    m_blocks = nullptr;
    m_held = 0;
}

void *TIDY_CALL TWTidyAllocator::allocateBlock(TidyAllocator *self, std::size_t bytes)
{
    auto *memory = static_cast<TWTidyAllocator *>(self);
    if (!memory->fits(bytes))
        memory->abandon(false);
    auto *block = static_cast<Block *>(std::malloc(kHeader + bytes));
    if (!block)
        memory->abandon(false);
    block->size = bytes;
    memory->link(block);
    // The pointer tidy gets lies just past the header; reallocateBlock and releaseBlock step back
    // one Block to find it.
    return block + 1;
}

void *TIDY_CALL TWTidyAllocator::reallocateBlock(TidyAllocator *self, void *bytes, std::size_t size)
{
    if (!bytes)
        return allocateBlock(self, size);
    auto *memory = static_cast<TWTidyAllocator *>(self);
    Block *block = static_cast<Block *>(bytes) - 1;
    // Only growth is checked against the cap. For example, growing a 100-byte block to 300 asks
    // fits(200), while shrinking always passes.
    if (size > block->size && !memory->fits(size - block->size))
        memory->abandon(false);
    // Unlinked first because realloc may move the block and leave neighbours pointing at freed
    // memory. On failure the old block is still valid, so it is linked back before abandoning,
    // letting freeAll find it.
    memory->unlink(block);
    auto *moved = static_cast<Block *>(std::realloc(block, kHeader + size));
    if (!moved) {
        memory->link(block);
        memory->abandon(false);
    }
    moved->size = size;
    memory->link(moved);
    return moved + 1;
}

void TIDY_CALL TWTidyAllocator::releaseBlock(TidyAllocator *self, void *bytes)
{
    if (!bytes)
        return;
    auto *memory = static_cast<TWTidyAllocator *>(self);
    Block *block = static_cast<Block *>(bytes) - 1;
    memory->unlink(block);
    std::free(block);
}

void TIDY_CALL TWTidyAllocator::panicked(TidyAllocator *self, ctmbstr)
{
    static_cast<TWTidyAllocator *>(self)->abandon(false);
}

bool TWTidyAllocator::fits(std::size_t more) const
{
    // Rejects sizes where m_held + kHeader + more would wrap around.
    if (more > std::numeric_limits<std::size_t>::max() - kHeader - m_held)
        return false;
    // Outside a guarded step (creating, setting up and releasing a document) nothing is refused.
    return !m_step || m_held + kHeader + more <= m_limit;
}

void TWTidyAllocator::link(Block *block)
{
    block->previous = nullptr;
    block->next = m_blocks;
    if (m_blocks)
        m_blocks->previous = block;
    m_blocks = block;
    // Held bytes count each header as well as the size tidy asked for.
    m_held += kHeader + block->size;
    m_peak = std::max(m_peak, m_held);
}

void TWTidyAllocator::unlink(Block *block)
{
    if (block->previous)
        block->previous->next = block->next;
    else
        m_blocks = block->next;
    if (block->next)
        block->next->previous = block->previous;
    m_held -= kHeader + block->size;
}

void TWTidyAllocator::abandon(bool forDiagnostics)
{
    std::jmp_buf *step = m_step;
    if (!step) {
        // tidy does not check for a null block; without a step to leave, nothing else is safe.
        std::fputs("tidy: out of memory\n", stderr);
        std::abort();
    }
    // Cleared before the jump because the jmp_buf lives in run's frame, which is about to be left.
    m_step = nullptr;
    m_abandonedForDiagnostics = forDiagnostics;
    std::longjmp(*step, 1);
}
