// Where a page of many small blocks may be handed to tidy in pieces. tidy holds a page as one tree
// of nodes of about 100 bytes each, so a page of 250,000 small blocks takes 13 times its size in
// nodes alone; in pieces it holds one piece at a time.
//
// The plan reads the balanced HTML the normaliser wrote (tags as it writes them, text escaped,
// script and style text with no tag in it) and proposes cuts: before a block that sits right inside
// the body (with at most inline elements open around it) and right after another such block, about
// `spacing` bytes apart. Each piece is repaired on its own, behind the start of the page up to the
// body and the inline elements tidy holds open at its cut, and closed by the end tags of what is open where it
// stops. A proposed cut is only a candidate: the repair takes it only where tidy's output around it
// shows that cutting there changes nothing (see TWTidy::cleanHTMLToUTF8), and repairs the page whole
// otherwise.
#pragma once

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <vector>

class TWRepairPieces
{
public:
    // Bytes between proposed cuts; the pieces of smaller pages would not be worth their checks, so
    // pages below twice this go to tidy whole. Tests lower it so that small pages are cut often.
    static std::atomic<qsizetype> spacing;
    // Cuts taken in all, by every repair (read by tests and the benchmark).
    static std::atomic<qint64> cutsTaken;
    // Bytes handed to tidy in pieces, by every repair (read by tests and the benchmark).
    static std::atomic<qint64> bytesHanded;

    // Whether a page of this size may be cut at all.
    static bool mayCut(const QByteArray &normalised)
    {
        return normalised.size() >= 2 * std::max<qsizetype>(1, spacing.load(std::memory_order_relaxed));
    }

    struct Cut
    {
        qsizetype at = 0;          // where the next piece starts
        QByteArray opens;          // the start tags of the inline elements tidy holds open here
        QByteArray closes;         // the end tags of everything open here
        // The end of the blocks after the cut that are repaired with the piece before it: at least a
        // few, up to a block of text alone, which shows what tidy has open around it.
        qsizetype overlapEnd = 0;
        QByteArray overlapCloses;  // the end tags of everything open there
    };

    struct Plan
    {
        qsizetype bodyContentAt = 0; // each piece starts with the page up to here
        std::vector<Cut> cuts;       // in order
    };

    // The proposed cuts of the normalised page; none when the page is small, has few tags for its
    // size (tidy's nodes would not weigh much), or has no body to cut in.
    static Plan proposedCuts(const QByteArray &normalised);

    // The parts of tidy's output of a whole document: up to and including the line of the body's
    // start tag, the body's content, and from the body's end tag on. False when they cannot be told.
    static bool splitOutput(const QByteArray &output, QByteArrayView *head, QByteArrayView *body,
                            QByteArrayView *tail);
};
