#include "webcontent/TWHTMLNormaliser.h"

#include "webcontent/TWFilteredTagHandler.h"
#include "webcontent/TWMarkupLimits.h"

#include <QRandomGenerator>

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

struct NameHash
{
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};

// A yes or no per element name, worked out once per name and thread: the answers come from lookups
// too slow to make for every element of a page.
class NameAnswers
{
public:
    template <typename Question> bool answer(const char *name, Question question)
    {
        const std::string_view key(name);
        const auto it = m_known.find(key);
        if (it != m_known.end())
            return it->second;
        return m_known.emplace(std::string(key), question(name)).first->second;
    }

private:
    std::unordered_map<std::string, bool, NameHash, std::equal_to<>> m_known;
};

// Whether libxml2 counts the element as empty (it reports the end right after the start).
bool isVoidElement(const char *name)
{
    thread_local NameAnswers answers;
    return answers.answer(name, [](const char *element) {
        const htmlElemDesc *info = htmlTagLookup(reinterpret_cast<const xmlChar *>(element));
        return info && info->empty;
    });
}

bool isAsciiLetter(uchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether the element is one of `names`.
bool nameIsOneOf(const char *name, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(),
                       [name](const char *other) { return strcmp(name, other) == 0; });
}

// Whether tidy takes the element out of a table it stands in, rows and cells in it included, so
// that they stand outside any table for tidy: a definition list in such a row sends tidy into a loop
// without end when an end tag in it matches an element around the row ("<table><noframes><tr><dl>
// <noframes>f</noframes></dl></tr></noframes></table>", found by the fuzz run in bench/). tidy keeps
// the rows of other elements (form, div, span, noscript, ...) in the table and drops their tags,
// and libxml2 leaves a form around the rows it holds, as older pages often have it: those rows keep
// their tags. The others here also leave the rows outside a table, or drop the table (a textarea
// ends for tidy at the first tag in it; what a frameset or a select holds goes).
bool movesOutOfTable(const char *name)
{
    return nameIsOneOf(name, {"noframes", "ul", "ol", "dir", "dt", "ins", "del", "option", "optgroup",
                              "select", "datalist", "textarea", "frameset", "server", "svg", "math"});
}

bool isRawTextElement(const char *name)
{
    return strcmp(name, "script") == 0 || strcmp(name, "style") == 0;
}

// Whether the conversions drop the element with everything in it.
bool isVanishingElement(const char *name)
{
    thread_local NameAnswers answers;
    return answers.answer(name, [](const char *element) {
        return TWFilteredTagHandler::filteredElementNames().contains(QString::fromUtf8(element));
    });
}

// Whether tidy repeats the element inside the blocks within it: an inline element that holds content
// (elements that vanish with their content are never repeated).
bool isRepeatedInline(const char *name)
{
    thread_local NameAnswers answers;
    return answers.answer(name, [](const char *element) {
        const htmlElemDesc *info = htmlTagLookup(reinterpret_cast<const xmlChar *>(element));
        return info && info->isinline && !info->empty && !isVanishingElement(element);
    });
}

// libxml2 hands out names of letters, digits and ":_.-" that do not start with a digit or "-"; XML
// does not let one start with "." either.
bool isWritableName(const char *name)
{
    return name && name[0] && name[0] != '.';
}

void appendEscaped(QByteArray &out, const char *text, qsizetype length, bool inAttribute)
{
    const char *end = text + length;
    const char *run = text;
    for (const char *p = text; p < end; ++p) {
        const char *entity = nullptr;
        switch (*p) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            if (inAttribute)
                entity = "&quot;";
            break;
        default:
            break;
        }
        if (!entity)
            continue;
        out.append(run, p - run);
        out.append(entity);
        run = p + 1;
    }
    out.append(run, end - run);
}

// How long the value is once appendEscaped() has written it in an attribute.
qsizetype escapedLength(const char *text, qsizetype length)
{
    qsizetype escaped = length;
    for (const char *p = text, *end = text + length; p < end; ++p) {
        switch (*p) {
        case '&':
            escaped += 4;
            break;
        case '<':
        case '>':
            escaped += 3;
            break;
        case '"':
            escaped += 5;
            break;
        default:
            break;
        }
    }
    return escaped;
}

// Script and style text as it came, except that a "<" that could open markup ("<a", "</a", "<!",
// "<?") is followed by a space, which leaves a script's meaning alone. libxml2 ends such text only
// at its own end tag, but tidy reads tags in it in some places (at "</", or anywhere inside a
// textarea), and what it read as markup would pass every bound set here. A "</" that no letter
// follows opens nothing and stays as written.
void appendRawText(QByteArray &out, const char *text, qsizetype length)
{
    const char *end = text + length;
    const char *run = text;
    for (const char *p = text; p + 1 < end; ++p) {
        const char next = p[1];
        const bool endTag = next == '/' && (p + 2 == end || isAsciiLetter(uchar(p[2])));
        if (p[0] == '<' && (isAsciiLetter(uchar(next)) || endTag || next == '!' || next == '?')) {
            out.append(run, p + 1 - run);
            out.append(' ');
            run = p + 1;
        }
    }
    out.append(run, end - run);
}

// A document type identifier as a quoted literal; empty when it holds both quote characters, or
// angle brackets that could end the declaration early for tidy.
QByteArray quotedLiteral(const char *id)
{
    const QByteArray value(id);
    if (value.contains('<') || value.contains('>'))
        return {};
    if (!value.contains('"'))
        return '"' + value + '"';
    if (!value.contains('\''))
        return '\'' + value + '\'';
    return {};
}

// Shorter stretches are not worth their placeholder.
constexpr qsizetype kMinimumStretch = 64;

bool isStretchSpace(char c)
{
    return c == ' ' || c == '\n';
}

// The length in bytes of the UTF-8 character at `p`.
qsizetype characterLength(const char *p, const char *end)
{
    qsizetype length = 1;
    while (p + length < end && (uchar(p[length]) & 0xc0) == 0x80)
        ++length;
    return length;
}

// Whether tidy passes the character at `p` through as it is (white space aside), or writes it in a
// way the stretch's reading tells: the no-break space.
bool passesThroughTidy(const char *p, const char *end)
{
    const uchar c = uchar(*p);
    if (c < 0x80)
        return (c >= 0x20 && c != 0x7f) || c == '\n';
    // The C1 controls (U+0080 to U+009F) are the only characters whose first byte is 0xC2 and whose
    // second is below 0xA0.
    return !(c == 0xc2 && p + 1 < end && uchar(p[1]) < 0xa0);
}

constexpr char kNoBreakSpace[] = "\xc2\xa0";

// Escaped as tidy writes text where it collapses white space: a no-break space as "&nbsp;".
void appendEscapedWithNoBreakReferences(QByteArray &out, const char *text, qsizetype length)
{
    const QByteArrayView view(text, length);
    qsizetype from = 0;
    for (qsizetype at; (at = view.indexOf(kNoBreakSpace, from)) >= 0; from = at + 2) {
        appendEscaped(out, text + from, at - from, false);
        out.append("&nbsp;");
    }
    appendEscaped(out, text + from, length - from, false);
}

// What tidy did with a placeholder's probe, and so how its stretch goes back.
enum class StretchReading
{
    Collapsed,  // white space collapsed, references read
    Kept,       // white space kept (pre, textarea), references read
    Literal     // white space kept and references left as written (plaintext): escaped twice
};

// The probe each placeholder carries, and what tidy prints of it in each way of reading.
constexpr char kProbe[] = " \n&amp;";
struct ProbeReading
{
    const char *printed;
    StretchReading reading;
};
// Longest first: " \n&amp;amp;" starts with " \n&amp;".
constexpr ProbeReading kProbeReadings[] = {
    {" \n&amp;amp;", StretchReading::Literal},
    {" \n&amp;", StretchReading::Kept},
    {" &amp;", StretchReading::Collapsed},
};

void appendStretch(QByteArray &out, const char *text, qsizetype length, StretchReading reading)
{
    if (reading == StretchReading::Literal) {
        QByteArray once;
        once.reserve(length + length / 8);
        appendEscaped(once, text, length, false);
        appendEscaped(out, once.constData(), once.size(), false);
        return;
    }
    if (reading == StretchReading::Kept) {
        appendEscaped(out, text, length, false);
        return;
    }
    const char *end = text + length;
    const char *run = text;
    for (const char *p = text; p < end; ++p) {
        if (!isStretchSpace(*p))
            continue;
        appendEscapedWithNoBreakReferences(out, run, p - run);
        out.append(' ');
        while (p + 1 < end && isStretchSpace(p[1]))
            ++p;
        run = p + 1;
    }
    appendEscapedWithNoBreakReferences(out, run, end - run);
}

// tidy reads a tab as spaces up to the next multiple of 8 characters on its line.
constexpr int kTidyTabSize = 8;

// Where the column stands after the text (as tidy counts, characters since the line's start, modulo
// the tab size), from `column` before it.
int columnAfter(int column, const char *text, qsizetype length)
{
    for (const char *p = text, *end = text + length; p < end; ++p) {
        const uchar c = uchar(*p);
        if (c == '\n' || c == '\r')
            column = 0;
        else if (c == '\t')
            column = 0;
        else if ((c & 0xc0) != 0x80)
            column = (column + 1) % kTidyTabSize;
    }
    return column;
}

// How many characters the text takes once escaped.
qsizetype escapedCharacters(const char *text, qsizetype length)
{
    qsizetype count = 0;
    for (const char *p = text, *end = text + length; p < end; ++p) {
        const uchar c = uchar(*p);
        if (c == '&')
            count += 5;
        else if (c == '<' || c == '>')
            count += 4;
        else if ((c & 0xc0) != 0x80)
            ++count;
    }
    return count;
}

} // namespace

std::atomic<qsizetype> TWSetAsideText::minimumRun{64 * 1024};

TWSetAsideText::TWSetAsideText()
    : m_open(QByteArray("\xee\x80\x80") + QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
             ':'),
      m_close("\xee\x80\x81"),
      m_valueOpen("tw" + m_open.sliced(3).chopped(1) + "v")
{
}

bool TWSetAsideText::appendValue(QByteArray &out, const char *name, const char *value, qsizetype length)
{
    if (length < minimumRun.load(std::memory_order_relaxed) ||
        (strcmp(name, "src") != 0 && strcmp(name, "href") != 0))
        return false;
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/' || c == '=' || c == ':' || c == ';' || c == ',' || c == '.' || c == '-' || c == '_';
    };
    if (!std::all_of(value, value + length, plain))
        return false;
    out += m_valueOpen;
    out += QByteArray::number(qulonglong(m_values.size()));
    m_values.emplace_back(m_text.size(), length);
    m_text.append(value, length);
    return true;
}

void TWSetAsideText::append(QByteArray &out, const char *text, qsizetype length)
{
    const char *end = text + length;
    const char *written = text;
    const char *p = text;
    while (p < end) {
        // The next span of characters tidy passes through, without white space at its ends.
        if (!passesThroughTidy(p, end) || isStretchSpace(*p)) {
            p += characterLength(p, end);
            continue;
        }
        const char *start = p;
        p += characterLength(p, end);
        const char *last = p; // after the last character that is not white space
        while (p < end && passesThroughTidy(p, end)) {
            const bool space = isStretchSpace(*p);
            p += characterLength(p, end);
            if (!space)
                last = p;
        }
        if (last - start < kMinimumStretch)
            continue;
        appendEscaped(out, written, start - written, false);
        out += m_open;
        out += QByteArray::number(qulonglong(m_pieces.size()));
        out += kProbe;
        out += m_close;
        if (m_text.capacity() - m_text.size() < last - start)
            m_text.reserve(std::max(m_text.size() + (end - start), 2 * m_text.capacity()));
        m_pieces.emplace_back(m_text.size(), last - start);
        m_text.append(start, last - start);
        written = last;
    }
    appendEscaped(out, written, end - written, false);
}

qsizetype TWSetAsideText::placeholderAt(const QByteArray &bytes, qsizetype at, qsizetype *after) const
{
    qsizetype p = at + m_open.size();
    const qsizetype digits = p;
    while (p < bytes.size() && p - digits < 19 && bytes[p] >= '0' && bytes[p] <= '9')
        ++p;
    bool ok = false;
    const qulonglong index = QByteArrayView(bytes).sliced(digits, p - digits).toULongLong(&ok);
    if (!ok || index >= m_pieces.size())
        return -1;
    *after = p;
    return qsizetype(index);
}

QByteArray TWSetAsideText::withTabsAsTidyReadsThem(const QByteArray &normalised) const
{
    if (!normalised.contains('\t'))
        return normalised;
    // The columns after a value set aside are not counted here: such a page goes to tidy whole.
    if (!m_values.empty())
        return {};
    // tidy reads the character after a carriage return that ends a line alone as it is, a tab
    // included, and without counting it in its column; such pages are left to it whole.
    for (qsizetype cr = 0; (cr = normalised.indexOf('\r', cr)) >= 0; ++cr) {
        if (cr + 1 == normalised.size() || normalised[cr + 1] != '\n')
            return {};
    }
    // The columns are those of the page with its stretches in: a placeholder is as long as it is.
    QByteArray out;
    out.reserve(normalised.size() + normalised.size() / 4);
    int column = 0;
    qsizetype from = 0;
    for (qsizetype p = 0; p < normalised.size();) {
        const char c = normalised[p];
        if (c == '\t') {
            out.append(normalised.constData() + from, p - from);
            out.append(kTidyTabSize - column, ' ');
            column = 0;
            from = ++p;
            continue;
        }
        qsizetype after = 0;
        const qsizetype index = c == m_open[0] && QByteArrayView(normalised).sliced(p).startsWith(m_open)
                                    ? placeholderAt(normalised, p, &after)
                                    : -1;
        if (index < 0) {
            column = columnAfter(column, &c, 1);
            ++p;
            continue;
        }
        const auto &[offset, length] = m_pieces[index];
        const char *stretch = m_text.constData() + offset;
        const qsizetype lastLine = QByteArrayView(stretch, length).lastIndexOf('\n');
        column = lastLine < 0 ? int((column + escapedCharacters(stretch, length)) % kTidyTabSize)
                              : int(escapedCharacters(stretch + lastLine + 1, length - lastLine - 1) %
                                    kTidyTabSize);
        p = after + qsizetype(sizeof kProbe - 1) + m_close.size();
    }
    out.append(normalised.constData() + from, normalised.size() - from);
    return out;
}

QByteArray TWSetAsideText::restored(const QByteArray &repaired) const
{
    if (m_values.empty())
        return restoredText(repaired);
    const QByteArray text = restoredText(repaired);
    if (text.isNull())
        return text;
    // Each value placeholder stands alone between the quotes tidy writes around a value.
    QByteArray out;
    out.reserve(text.size() + m_text.size());
    qsizetype from = 0;
    for (qsizetype at; (at = text.indexOf(m_valueOpen, from)) >= 0;) {
        const qsizetype digits = at + m_valueOpen.size();
        qsizetype p = digits;
        while (p < text.size() && p - digits < 19 && text[p] >= '0' && text[p] <= '9')
            ++p;
        bool ok = false;
        const qulonglong index = QByteArrayView(text).sliced(digits, p - digits).toULongLong(&ok);
        if (!ok || index >= m_values.size() || at == 0 || text[at - 1] != '"' || p == text.size() ||
            text[p] != '"')
            return {};
        out.append(text.constData() + from, at - from);
        out.append(m_text.constData() + m_values[index].first, m_values[index].second);
        from = p;
    }
    out.append(text.constData() + from, text.size() - from);
    return out;
}

QByteArray TWSetAsideText::restoredText(const QByteArray &repaired) const
{
    if (m_pieces.empty())
        return repaired;
    QByteArray out;
    out.reserve(repaired.size() + m_text.size() + m_text.size() / 16);
    qsizetype from = 0;
    for (qsizetype at; (at = repaired.indexOf(m_open, from)) >= 0;) {
        out.append(repaired.constData() + from, at - from);
        qsizetype p = 0;
        const qsizetype index = placeholderAt(repaired, at, &p);
        if (index < 0)
            return {};
        const ProbeReading *reading = nullptr;
        for (const ProbeReading &candidate : kProbeReadings) {
            if (QByteArrayView(repaired).sliced(p).startsWith(candidate.printed)) {
                reading = &candidate;
                break;
            }
        }
        if (!reading)
            return {};
        p += qsizetype(strlen(reading->printed));
        if (!QByteArrayView(repaired).sliced(p).startsWith(m_close))
            return {};
        from = p + m_close.size();
        const auto &[offset, length] = m_pieces[index];
        // tidy writes a no-break space as a reference where it collapses white space, but as a
        // space in a pre: where it keeps white space, a stretch holding one goes back to tidy.
        if (reading->reading != StretchReading::Collapsed &&
            QByteArrayView(m_text.constData() + offset, length).contains(kNoBreakSpace))
            return {};
        appendStretch(out, m_text.constData() + offset, length, reading->reading);
    }
    out.append(repaired.constData() + from, repaired.size() - from);
    return out;
}

QByteArray TWHTMLNormaliser::normalisedHTML(const QByteArray &utf8, TWSetAsideText *setAside)
{
    TWHTMLNormaliser normaliser;
    normaliser.m_setAside = setAside;
    std::unique_ptr<TWHTMLEventReader> reader = TWHTMLEventReader::readerWithUTF8Data(utf8, &normaliser);
    if (!reader)
        return {};
    normaliser.m_output.reserve(utf8.size() + utf8.size() / 8);
    normaliser.m_copyBudget = std::max(kMinCopyBudget, utf8.size());
    reader->parse();
    return normaliser.m_output;
}

void TWHTMLNormaliser::startElement(const char *name, const char *const *attributes)
{
    m_sawElement = true;
    Open open{false, isRawTextElement(name), false, isVoidElement(name), 0, false};
    const bool fits = tablePartFits(name);
    if (isWritableName(name) && fits) {
        if (open.isVoid || m_writtenDepth < TWMarkupLimits::kMaxDepth) {
            open.written = true;
        } else if (!m_vanishingBelowLimit && isVanishingElement(name)) {
            open.written = open.vanishing = true;
            m_vanishingBelowLimit = true;
        }
    }
    // tidy moves the inline elements open around a block into it, repeating them in every block; a
    // few hundred nested fonts around a few thousand paragraphs took 38 s and 490 MB.
    if (open.written && !open.isVoid && isRepeatedInline(name)) {
        open.repeated = takeRepeatedInline(name);
        open.written = open.repeated;
    } else if (open.written && !open.isVoid) {
        chargeCopiesInto();
    }
    // Rows and cells that lose their tags in a table stand apart in a browser, which keeps them in
    // the table, and so do terms and definitions, which it moves out of the table as blocks: their
    // text must not run together with the text around them.
    if (!fits && !m_tables.empty() && nameIsOneOf(name, {"td", "th", "tr", "caption", "dl", "dt", "dd"})) {
        open.keepsTextApart = true;
        keepTextApart(true);
    }
    open.tagAt = m_output.size();
    m_open.push_back(open);
    if (!open.written)
        return;
    m_output += '<';
    m_output += name;
    for (const char *const *a = attributes; a && a[0]; a += 2) {
        if (!isWritableName(a[0]))
            continue;
        const char *value = a[1] ? a[1] : a[0];
        const qsizetype length = qsizetype(strlen(value));
        // No XML parser would take the value back, and tidy should not copy it around.
        if (length > TWMarkupLimits::kMaxAttributeValueLength / 6 &&
            escapedLength(value, length) > TWMarkupLimits::kMaxAttributeValueLength)
            continue;
        m_output += ' ';
        m_output += a[0];
        m_output += "=\"";
        if (!m_setAside || !m_setAside->appendValue(m_output, a[0], value, length))
            appendEscaped(m_output, value, length, true);
        m_output += '"';
    }
    m_open.back().tagLength = m_output.size() - open.tagAt + 1;
    if (open.repeated)
        m_repeatedTagBytes += m_open.back().tagLength + qsizetype(strlen(name)) + 3;
    if (open.isVoid) {
        m_output += " />";
        return;
    }
    m_output += '>';
    ++m_writtenDepth;
    if (!m_tables.empty() && movesOutOfTable(name)) {
        m_open.back().movesOutOfTable = true;
        ++m_movedOut;
    }
    if (strcmp(name, "table") == 0) {
        m_open.back().table = 't';
        m_tables.push_back({0, m_movedOut});
    } else if (strcmp(name, "tr") == 0) {
        m_open.back().table = 'r';
        ++m_tables.back().rows;
        m_rowsMovedOut.push_back(m_movedOut);
    } else if (!m_tables.empty() && nameIsOneOf(name, {"td", "th", "caption"})) {
        // A caption holds lists as a cell does: tidy keeps them in it.
        m_open.back().table = 'c';
        ++m_tables.back().cells;
    }
}

bool TWHTMLNormaliser::tablePartFits(const char *name) const
{
    // Between the part and its row (a cell) or its table (any other part) there must be no written
    // element that tidy takes out of the table with what it holds. The innermost open row is one of
    // the innermost table's when that has rows open: they came after it.
    if (nameIsOneOf(name, {"td", "th"}))
        return !m_tables.empty() && m_tables.back().rows > 0 && m_rowsMovedOut.back() == m_movedOut;
    // tidy loops without end on some definitions (or terms, or lists of them) in a table outside its
    // cells: below an element it moves out of the table ("<table><ul><frameset><noscript><dd><noframes>
    // f</noframes><p></p></dd>..."), and, on larger pages found by the fuzz run in bench/, with the
    // list right in the table. Browsers move such lists out of the table too; in a cell or a caption
    // they keep their tags.
    if (nameIsOneOf(name, {"dl", "dt", "dd"}))
        return m_tables.empty() || m_tables.back().cells > 0;
    if (!nameIsOneOf(name, {"tr", "tbody", "thead", "tfoot", "caption", "colgroup", "col"}))
        return true;
    return !m_tables.empty() && m_tables.back().movedOut == m_movedOut;
}

void TWHTMLNormaliser::keepTextApart(bool atStart)
{
    if (m_output.isEmpty())
        return;
    const char last = m_output.back();
    if (last == ' ' || last == '\n' || last == '\t' || last == '\r' || (atStart && last == '>'))
        return;
    m_output += ' ';
}

bool TWHTMLNormaliser::takeRepeatedInline(const char *name)
{
    // tidy keeps one element of each name on its stack, but every font.
    const bool isFont = strcmp(name, "font") == 0;
    auto it = std::find_if(m_inlineNames.begin(), m_inlineNames.end(),
                           [name](const auto &entry) { return entry.first == name; });
    const bool adds = isFont || it == m_inlineNames.end();
    if (adds && m_repeatedInline >= kMaxRepeatedInline)
        return false;
    if (adds)
        ++m_repeatedInline;
    if (it == m_inlineNames.end())
        m_inlineNames.emplace_back(name, 1);
    else
        ++it->second;
    return true;
}

void TWHTMLNormaliser::chargeCopiesInto()
{
    if (m_repeatedTagBytes == 0)
        return;
    if (m_copiedBytes + m_repeatedTagBytes <= m_copyBudget)
        m_copiedBytes += m_repeatedTagBytes;
    else
        closeRepeatedInline();
}

QByteArray TWHTMLNormaliser::writtenName(const Open &open) const
{
    qsizetype end = open.tagAt + 1;
    while (end < m_output.size() && m_output[end] != ' ' && m_output[end] != '>')
        ++end;
    return m_output.sliced(open.tagAt + 1, end - open.tagAt - 1);
}

void TWHTMLNormaliser::closeRepeatedInline()
{
    const auto outermost = std::find_if(m_open.begin(), m_open.end(),
                                        [](const Open &open) { return open.written && open.repeated; });
    if (outermost == m_open.end())
        return;
    const size_t from = size_t(outermost - m_open.begin());
    // Everything written from there on is closed, and all but the inline elements open again.
    for (size_t i = m_open.size(); i-- > from;) {
        if (m_open[i].written && !m_open[i].isVoid)
            m_output += "</" + writtenName(m_open[i]) + '>';
    }
    for (size_t i = from; i < m_open.size(); ++i) {
        Open &open = m_open[i];
        if (!open.written || open.isVoid)
            continue;
        const QByteArray startTag = m_output.sliced(open.tagAt, open.tagLength);
        if (open.repeated) {
            const QByteArray name = writtenName(open);
            releaseRepeatedInline(name.constData());
            m_repeatedTagBytes -= open.tagLength + name.size() + 3;
            open.written = open.repeated = false;
            if (open.movesOutOfTable) {
                open.movesOutOfTable = false;
                --m_movedOut;
            }
            --m_writtenDepth;
            continue;
        }
        open.tagAt = m_output.size();
        m_output += startTag;
    }
    // Tables and rows opened inside an element that is no longer written counted it among the
    // elements between them and their parts: count again, or the rows of a table in an ins in a cell
    // would lose their tags from here on.
    size_t table = 0;
    size_t row = 0;
    int movedOut = 0;
    for (const Open &open : m_open) {
        if (!open.written || open.isVoid)
            continue;
        if (open.movesOutOfTable)
            ++movedOut;
        if (open.table == 't')
            m_tables[table++].movedOut = movedOut;
        else if (open.table == 'r')
            m_rowsMovedOut[row++] = movedOut;
    }
}

void TWHTMLNormaliser::releaseRepeatedInline(const char *name)
{
    auto it = std::find_if(m_inlineNames.begin(), m_inlineNames.end(),
                           [name](const auto &entry) { return entry.first == name; });
    if (it == m_inlineNames.end())
        return;
    if (strcmp(name, "font") == 0 || it->second == 1)
        --m_repeatedInline;
    if (--it->second == 0)
        m_inlineNames.erase(it);
}

void TWHTMLNormaliser::endElement(const char *name)
{
    if (m_open.empty())
        return;
    const Open open = m_open.back();
    m_open.pop_back();
    if (open.keepsTextApart)
        keepTextApart(false);
    if (!open.written || open.isVoid)
        return;
    if (open.repeated) {
        releaseRepeatedInline(name);
        m_repeatedTagBytes -= open.tagLength + qsizetype(strlen(name)) + 3;
    }
    m_output += "</";
    m_output += name;
    m_output += '>';
    --m_writtenDepth;
    if (open.vanishing)
        m_vanishingBelowLimit = false;
    if (open.movesOutOfTable)
        --m_movedOut;
    if (open.table == 't') {
        m_tables.pop_back();
    } else if (open.table == 'r') {
        --m_tables.back().rows;
        m_rowsMovedOut.pop_back();
    } else if (open.table == 'c') {
        --m_tables.back().cells;
    }
}

void TWHTMLNormaliser::characters(const char *text, qsizetype length)
{
    if (!m_open.empty() && m_open.back().rawText) {
        // Script and style text is not page text: below the depth limit, where its tags are gone,
        // it would show as text, so there it goes.
        if (m_open.back().written)
            appendRawText(m_output, text, length);
        return;
    }
    if (m_setAside && length >= TWSetAsideText::minimumRun.load(std::memory_order_relaxed))
        m_setAside->append(m_output, text, length);
    else
        appendEscaped(m_output, text, length, false);
}

void TWHTMLNormaliser::comment(const char *text)
{
    m_output += "<!--";
    m_output += text;
    m_output += "-->";
}

void TWHTMLNormaliser::documentType(const char *name, const char *publicId, const char *systemId)
{
    // Only a declaration in front of the document means anything to tidy.
    if (m_sawElement || !isWritableName(name))
        return;
    const QByteArray publicLiteral = publicId ? quotedLiteral(publicId) : QByteArray();
    const QByteArray systemLiteral = systemId ? quotedLiteral(systemId) : QByteArray();
    m_output += "<!DOCTYPE ";
    m_output += name;
    if (!publicLiteral.isEmpty()) {
        m_output += " PUBLIC " + publicLiteral;
        if (!systemLiteral.isEmpty())
            m_output += ' ' + systemLiteral;
    } else if (!systemLiteral.isEmpty()) {
        m_output += " SYSTEM " + systemLiteral;
    }
    m_output += ">\n";
}
