// The memory of one tidy document, with a cap. On some inputs tidy loops without end, reporting the
// same problem over and over and allocating on every report; left alone it takes the machine's
// memory until its own allocator gives up and ends the process. Every block tidy takes for a document
// made with this allocator is counted and kept in a list, so that a repair that passes the cap can be
// abandoned: the guarded call jumps out of tidy's (C) frames back to where it started and every block
// the document still holds is freed at once, the half-built document being never touched again.
#pragma once

#include <tidy/tidy.h>

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>

struct _TidyBuffer; // tidy's buffer type

class TWTidyAllocator : public TidyAllocator
{
public:
    // What a repair may take: tidy's held bytes at most fixedBytes + bytesPerInputByte x the input's
    // size, and at most max(minimumDiagnostics, diagnosticsPerInputByte x size) diagnostics (a loop
    // that reports without keeping memory would otherwise never end). Repairs of real pages peak at
    // 18 to 25 bytes held per input byte, the worst pages measured at 35 (4 MB of unclosed links)
    // and 0.2 diagnostics per byte; a small page needs about 40 KB. The defaults, 64 MB + 100 bytes
    // and 4 diagnostics per byte, leave room several times that. Changed by tests only.
    static std::atomic<std::size_t> fixedBytes;
    static std::atomic<std::size_t> bytesPerInputByte;
    static std::atomic<std::uint64_t> minimumDiagnostics;
    static std::atomic<std::uint64_t> diagnosticsPerInputByte;

    // How a guarded call ended.
    enum Outcome
    {
        Finished,  // tidy returned; its result is in `rc`
        Abandoned, // the cap was reached, or memory ran out: every block has been freed
    };

    enum Step
    {
        Parse,
        CleanAndRepair,
        Save,
    };

    TWTidyAllocator();
    ~TWTidyAllocator(); // frees whatever blocks are left
    TWTidyAllocator(const TWTidyAllocator &) = delete;
    TWTidyAllocator &operator=(const TWTidyAllocator &) = delete;

    // Sets the caps for a repair of `inputSize` bytes and starts counting its diagnostics anew.
    void beginRepair(std::size_t inputSize);

    // Runs one step of tidy on `tdoc` (a document made with this allocator): parsing `input`, or
    // saving into `output`. When the step passes a cap, it is abandoned: every block is freed (the
    // document included: it must not be used or released), and Abandoned is returned.
    Outcome run(TidyDoc tdoc, Step step, const char *input, _TidyBuffer *output, int *rc);

    // For the document's report filter (its app data is this allocator): counts one diagnostic and
    // returns how many the repair has made; abandons the step past the cap.
    std::uint64_t countDiagnostic();

    // Frees every block still held (after an abandoned step, or instead of releasing a document).
    void freeAll();

    std::size_t heldBytes() const { return m_held; }
    // The most held at once since beginRepair().
    std::size_t peakBytes() const { return m_peak; }
    // Diagnostics counted since beginRepair().
    std::uint64_t diagnostics() const { return m_diagnostics; }
    // Whether the last step was abandoned because of its diagnostics rather than memory.
    bool abandonedForDiagnostics() const { return m_abandonedForDiagnostics; }

private:
    struct Block;

    static const TidyAllocatorVtbl s_functions;
    static void *TIDY_CALL allocateBlock(TidyAllocator *self, std::size_t bytes);
    static void *TIDY_CALL reallocateBlock(TidyAllocator *self, void *bytes, std::size_t size);
    static void TIDY_CALL releaseBlock(TidyAllocator *self, void *bytes);
    static void TIDY_CALL panicked(TidyAllocator *self, ctmbstr message);

    void link(Block *block);
    void unlink(Block *block);
    // Leaves tidy's frames for the guarded step, or ends the process when no step runs (tidy must
    // never be handed a null block).
    [[noreturn]] void abandon(bool forDiagnostics);
    bool fits(std::size_t more) const;

    Block *m_blocks = nullptr; // every block handed out, newest first
    std::size_t m_held = 0;    // bytes held, headers included
    std::size_t m_peak = 0;
    std::size_t m_limit = SIZE_MAX;
    std::uint64_t m_diagnostics = 0;
    std::uint64_t m_diagnosticsLimit = UINT64_MAX;
    std::jmp_buf *m_step = nullptr; // where the running guarded step started
    bool m_abandonedForDiagnostics = false;
};
