// The X clipboard read on a connection and a thread of its own, so that no read waits on the GUI
// thread, however large the copy and however slow its owner.
//
// The thread owns a hidden window and hears each change of the clipboard selection's owner from the
// XFixes extension (the primary selection is never asked for). After each change it asks the owner
// for its targets and then for each format the pipeline takes, once, following incremental (INCR)
// transfers. A second thread makes a TWPasteboardSnapshot of what was read with its fingerprint, just
// as TWPasteboard makes one from Qt's clipboard, and hands it to `delivered`: that work grows with
// the copy, and the owners that come meanwhile are heard and asked at once all the same.
//
// A read is of one owner: X routes each request to whoever owns the selection when the server takes
// it, and the sequence number of an owner-change event says which of this connection's requests the
// server had taken by then. A change between the first request of a read and its last means some
// formats may have come from the next owner: that read is dropped. A change after the last request
// leaves the read whole (the old owner answers what it was asked while it owned the clipboard).
// Either way the new owner is asked at once, on a window of that read's own, while earlier owners
// may still hand over large copies: a program that copied may be gone once another copies after it.
// Reads are handed over in the order of the changes, each once.
//
// When this program owns the clipboard its owner is Qt on the GUI thread: the GUI thread must never
// wait for this reader, or neither would ever go on. Every wait here ends on the reader's stop, and
// an owner that stays silent for a while fails the read of that format; one that goes on past the
// caps on a transfer's size or time ends the read.
#pragma once

#include "Helpers/TWPasteboard.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TWX11ClipboardReader
{
public:
    // Reads under way at once: in transfer, made and waiting for an earlier one, or being converted
    // and delivered (each holds its copy's bytes). Owner changes past them are read as one, of the
    // owner that holds the clipboard when one ends.
    static constexpr int kMostReadsAtOnce = 8;

    // The most the reads under way hold together (the answers and transfer pieces of the reads in
    // transfer and waiting for their turn, and the answers of those handed on until whoever they
    // were delivered to takes them), and the longest one format's transfer may take from the request
    // to its last piece. Any program can own the clipboard: one that sends without end, or a byte
    // every few seconds, would otherwise hold every later copy back (reads are handed over in order)
    // and, the first, grow this program without bound. A read that would take the total past the
    // cap makes older transfers give way first; when that is not enough, or past the time, that
    // format counts as refused and the read ends. The total is the most a picture may need once
    // decoded (Qt's image reader refuses to decode more than 128 MiB, and an image clip is made
    // from the decoded picture): a larger copy could not become a clip anyway. The largest real
    // copies are pictures of some 20 MB.
    static constexpr qint64 kMostTransferBytes = qint64(128) << 20;
    static constexpr std::chrono::milliseconds kMostTransferTime{30000};
    // Tests only: smaller caps for the transfers asked for from now on (0 restores the ones above).
    static void setTransferCapsForTesting(qint64 bytes, std::chrono::milliseconds time);
    // Tests only: the most the reads under way held at once since the last reset (the bytes
    // counted in kMostTransferBytes), and the most incremental transfers at once.
    struct Peaks
    {
        qint64 bytes = 0;
        int incrementalTransfers = 0;
    };
    static Peaks peaksForTesting();
    static void resetPeaksForTesting();

    struct Read
    {
        // What one owner offered; none when only the news of a change is handed over, or a read
        // could not be made whole.
        std::optional<TWPasteboardSnapshot> snapshot;
        // A later change's read follows.
        bool more = false;
        // The read's place among kMostReadsAtOnce and its bytes' within kMostTransferBytes, given
        // back when the last copy of this goes: what is kept waiting for its turn elsewhere (for the
        // GUI thread, say) keeps them, so the copies held stay bounded however long they wait.
        std::shared_ptr<void> room;
    };
    using Delivery = std::function<void(Read)>;

    // Connects to `display` (the DISPLAY variable's when empty) and reads the current content, then
    // every change. `delivered` runs on a thread of the reader's own, in the order of the changes:
    // with `more` set for a change heard (once what came before it is delivered), then with its
    // snapshot. It may take its time: the reading goes on meanwhile, up to kMostReadsAtOnce reads.
    // Null when no X connection with XFixes can be made.
    static std::unique_ptr<TWX11ClipboardReader> start(const QByteArray &display, Delivery delivered);
    // Stops the threads, also in the middle of a read or of a conversion (which ends at its next
    // format), and waits for them: nothing is delivered once it returns.
    ~TWX11ClipboardReader();

    TWX11ClipboardReader(const TWX11ClipboardReader &) = delete;
    TWX11ClipboardReader &operator=(const TWX11ClipboardReader &) = delete;

    struct State;

private:
    explicit TWX11ClipboardReader(std::unique_ptr<State> state);
    std::unique_ptr<State> d;
};
