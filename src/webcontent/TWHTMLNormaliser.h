// Rewrites a page as plain, balanced HTML before tidy repairs it. tidy is not safe on hostile input
// (it recurses once per nesting level, is quadratic in depth and in attribute-name length, and a
// few malformed tags make it loop forever), so it is only ever handed what libxml2's HTML parser
// made of the page: every element closed, names of at most 100 plain characters, at most
// TWMarkupLimits::kMaxAttributesPerTag attributes per element, and nesting no deeper than
// TWMarkupLimits::kMaxDepth, and no tag anywhere but where libxml2 saw one (script and style text
// has a space after any "<" that could open markup). Below that depth elements give up their tags
// but keep their text, except that one element whose content the conversions drop (script, form,
// ...) keeps its tags there, so that what it holds still vanishes with it. tidy repeats the inline
// elements open around a block inside it, so only a few may be open at once (kMaxRepeatedInline);
// beyond them inline elements lose their tags and keep their text. As in browsers, the parts
// of a table (rows, cells, sections) lose their tags outside a table (cells outside a row): tidy
// loops forever repairing some of them, "<tr><object><table><dd></dd></table></object></tr>" for one.
// Parts of a table lose their tags too where an element tidy takes out of the table (a list, a
// noframes, a frameset, ...) stands between them and their table. Definition lists, terms and
// definitions in a table outside its cells lose their tags (browsers move them out of the table):
// tidy loops forever on some of them, "<table><ul><frameset><noscript><dd><noframes>f</noframes>
// <p></p></dd></noscript></frameset></ul></table>" for one; their text is kept apart, as the
// blocks a browser makes of them. Lists in cells and captions keep their tags.
// They lose them too inside an element that tidy takes out of the table with its content, or with
// which it drops the table (noframes, ul, ins, textarea, frameset, ...; see movesOutOfTable()), since
// tidy then has them outside a table as well:
// "<table><noframes>f<tr><dl><noframes>f" looped. Other elements between a table and its rows,
// a form above all, leave the rows their tags: tidy keeps such rows in their table. The text of
// cells and rows that lose their tags in a table is kept apart with a space, as a browser, which
// keeps them in the table, shows them apart (outside any table, as in browsers, it runs together).
#pragma once

#include "webcontent/TWHTMLEventReader.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

// Long runs of page text kept away from tidy while it repairs the page. tidy holds the line it is
// printing at 4 bytes a character, and without wrapping a run of text is one line: a 5 MB run cost
// 57 MB in tidy alone. The normaliser writes a short placeholder in place of each long stretch of
// such a run, and the stretches go back into tidy's output, escaped as tidy escapes text.
//
// A stretch starts and ends with a character that is not white space, so tidy treats what lies
// around it as before, and holds only characters tidy passes through unchanged apart from white
// space and references (no tab, no control but the line feed, no DEL, no C1 control, which tidy
// replaces), and the no-break space, which tidy writes as a reference where it collapses white space
// (a stretch holding one anywhere else sends the page to tidy whole: a pre makes it a space). What tidy does
// with the rest depends on where the text ends up, so each placeholder carries a probe, " \n&amp;": tidy
// collapses its white space (most places), keeps it (pre, textarea), or also leaves the reference as written
// (plaintext), and the stretch goes back the same way. tidy reads each tab as spaces up to a column of 8,
// counted in the page with its text in, so before tidy sees the page with placeholders its tabs become those
// spaces.
class TWSetAsideText
{
public:
    // Runs of text at least this long (in UTF-8 bytes) are set aside; tests lower it so that every
    // run takes this way.
    static std::atomic<qsizetype> minimumRun;

    TWSetAsideText();

    bool isEmpty() const { return m_pieces.empty() && m_values.empty(); }
    qsizetype count() const { return qsizetype(m_pieces.size() + m_values.size()); }
    qsizetype placeholderCount(const QByteArray &bytes) const
    {
        return bytes.count(m_open) + (m_values.empty() ? 0 : bytes.count(m_valueOpen));
    }

    // Writes the text escaped into `out`, with placeholders in place of its long stretches.
    void append(QByteArray &out, const char *text, qsizetype length);

    // Writes a placeholder into `out` in place of a long address (a `data:` picture), and answers
    // true, when tidy would pass the value through as it is: a `src` or `href` of letters, digits
    // and the few marks base64 and plain addresses use. tidy prints a tag as one line at 4 bytes a
    // character too.
    bool appendValue(QByteArray &out, const char *name, const char *value, qsizetype length);

    // The normalised page with its tabs as the spaces tidy would read for them in the page with its
    // stretches in; null when a carriage return ends a line alone (tidy reads what follows it, a
    // tab too, as it is and without counting columns).
    QByteArray withTabsAsTidyReadsThem(const QByteArray &normalised) const;

    // tidy's output with every placeholder replaced by its stretch; null when the output holds a
    // placeholder that is not as it was written.
    QByteArray restored(const QByteArray &repaired) const;

private:
    QByteArray restoredText(const QByteArray &repaired) const;
    // The stretch the placeholder starting at `at` names, with `after` set after its number; -1 for
    // a number that names none.
    qsizetype placeholderAt(const QByteArray &bytes, qsizetype at, qsizetype *after) const;

    QByteArray m_open;  // a private-use character and a number drawn for this page
    QByteArray m_close; // another private-use character
    // The same number in letters and digits: tidy may escape anything else in an address.
    QByteArray m_valueOpen;
    QByteArray m_text;  // the stretches, one after another
    std::vector<std::pair<qsizetype, qsizetype>> m_pieces; // offset in m_text, length
    std::vector<std::pair<qsizetype, qsizetype>> m_values; // attribute values set aside, the same way
};

class TWHTMLNormaliser : public TWHTMLEventSink
{
public:
    // Most inline elements tidy would repeat inside each block below them (see startElement()).
    static constexpr int kMaxRepeatedInline = 8;
    // The copies tidy may make of them in all, at least; a longer page may have as much as itself.
    static constexpr qsizetype kMinCopyBudget = 256 * 1024;

    // The page as balanced UTF-8 HTML; empty for an empty page. With `setAside`, long runs of text
    // are set aside there and leave placeholders.
    static QByteArray normalisedHTML(const QByteArray &utf8, TWSetAsideText *setAside = nullptr);

    void startElement(const char *name, const char *const *attributes) override;
    void endElement(const char *name) override;
    void characters(const char *text, qsizetype length) override;
    void comment(const char *text) override;
    void documentType(const char *name, const char *publicId, const char *systemId) override;
    bool wantsParseErrors() const override { return false; }

private:
    struct Open
    {
        bool written;            // its tags are in the output
        bool rawText;            // script or style: its text is written as it came
        bool vanishing;          // written below the depth limit because its content is dropped anyway
        bool isVoid;             // libxml2 ends it at once: written self-closed, adds no depth
        char table;              // 't' a written table, 'r' a written row, 'c' a written cell or caption, 0 else
        bool repeated;           // counted among the inline elements tidy repeats in blocks
        qsizetype tagAt = 0;     // where its start tag is in the output (when written)
        qsizetype tagLength = 0; // and how long
        // Written in a table, which tidy takes it out of (counted in m_movedOut).
        bool movesOutOfTable = false;
        // A cell, row, caption, term, definition or their list that lost its tags in a table: a space
    // keeps its text apart.
        bool keepsTextApart = false;
    };

    // Whether an inline element may keep its tags, counting it if so.
    bool takeRepeatedInline(const char *name);
    void releaseRepeatedInline(const char *name);
    // Counts what tidy copies into an element starting now; once that passes the budget, the
    // repeated inline elements still open are closed before it instead, keeping their text.
    void chargeCopiesInto();
    void closeRepeatedInline();
    QByteArray writtenName(const Open &open) const;

    // Whether a part of a table (row, cell, section, caption, column) may keep its tags here; also
    // a part of a definition list, which must not stand in a table outside its cells.
    bool tablePartFits(const char *name) const;
    // Ends the text before a table part that lost its tags with a space, unless it ends with one;
    // at the part's start not after a tag, where no text runs into the part's.
    void keepTextApart(bool atStart);

    QByteArray m_output;
    TWSetAsideText *m_setAside = nullptr;
    std::vector<Open> m_open;
    struct OpenTable
    {
        int rows;      // its written rows still open
        int movedOut;  // m_movedOut as the table started
        int cells = 0; // its written cells and captions still open
    };
    std::vector<OpenTable> m_tables; // the written tables still open
    std::vector<int> m_rowsMovedOut; // for each written row still open, m_movedOut as it started
    // Written elements still open that tidy takes out of a table they stand in (movesOutOfTable).
    int m_movedOut = 0;
    // Open written inline elements by name, and how many of them tidy keeps on its stack (one per
    // name, every font).
    std::vector<std::pair<std::string, int>> m_inlineNames;
    int m_repeatedInline = 0;
    // Bytes of the start and end tags of the open repeated inline elements: what tidy writes again
    // in each block below them. Ten blocks under a 3.7 MB start tag made a note of 388 MB, many
    // small ones under eight inline elements a clean page nine times the page.
    qsizetype m_repeatedTagBytes = 0;
    qsizetype m_copiedBytes = 0;
    qsizetype m_copyBudget = 0;
    int m_writtenDepth = 0;
    bool m_vanishingBelowLimit = false;
    bool m_sawElement = false;
};
