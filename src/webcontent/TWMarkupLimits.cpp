#include "webcontent/TWMarkupLimits.h"

#include <libxml/encoding.h>

#include <cstring>
#include <vector>

namespace {

bool isAsciiLetter(uchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(uchar c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(uchar c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isBlank(uchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The characters libxml2's HTML parser accepts at the start of an element or attribute name, and
// inside one.
bool isHTMLNameStart(uchar c)
{
    return isAsciiLetter(c) || c == '_' || c == ':' || c == '.';
}

bool isHTMLNameChar(uchar c)
{
    return isHTMLNameStart(c) || isDigit(c) || c == '-';
}

// Copies a text into `out` lazily: nothing is copied until the first change, so an untouched input
// comes back as itself.
class LazyEdit
{
public:
    explicit LazyEdit(const QByteArray &input) : m_input(input) {}

    // Drops input[from, to), keeping what lies before it.
    void drop(qsizetype from, qsizetype to)
    {
        start();
        m_out.append(m_input.constData() + m_copied, from - m_copied);
        m_copied = to;
    }
    // Puts `text` in front of input[at].
    void insert(qsizetype at, const char *text)
    {
        start();
        m_out.append(m_input.constData() + m_copied, at - m_copied);
        m_out.append(text);
        m_copied = at;
    }
    QByteArray result()
    {
        if (!m_changed)
            return m_input;
        m_out.append(m_input.constData() + m_copied, m_input.size() - m_copied);
        return m_out;
    }

private:
    void start()
    {
        if (!m_changed) {
            m_out.reserve(m_input.size() + 16);
            m_changed = true;
        }
    }

    const QByteArray &m_input;
    QByteArray m_out;
    qsizetype m_copied = 0;
    bool m_changed = false;
};

// Reads a numeric character reference at `at` ("&#...") the way libxml2's HTML parser does: decimal,
// or hexadecimal after "x"/"X", digits up to the first non-digit, then an optional semicolon. No
// digits read as 0. Answers the value (saturated above the last code point) and where it ends.
char32_t referenceValue(const char *bytes, qsizetype at, qsizetype size, qsizetype *end)
{
    qsizetype pos = at + 2;
    const bool hex = pos < size && (bytes[pos] == 'x' || bytes[pos] == 'X');
    if (hex)
        ++pos;
    char32_t value = 0;
    for (; pos < size; ++pos) {
        const uchar c = uchar(bytes[pos]);
        int digit;
        if (hex && isHexDigit(c))
            digit = isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        else if (!hex && isDigit(c))
            digit = c - '0';
        else
            break;
        if (value < 0x110000)
            value = value * (hex ? 16 : 10) + char32_t(digit);
    }
    if (pos < size && bytes[pos] == ';')
        ++pos;
    *end = pos;
    return value;
}

// ---- attributes per start tag
//
// libxml2 starts a tag at "<" followed by a name character, but whether a given "<" starts one
// depends on where the parser is (text, comment, script, an attribute value...). Rather than guess,
// every such "<" is followed as if it started a tag, all of them at once: a follower is in one of a
// few states, followers in the same state behave the same from there on and are merged (keeping the
// highest count), so the walk stays linear. A follower that is about to start its attribute number
// kMax + 1 ends the tag there with an inserted ">"; in every state but a quoted value that ">" ends
// any other follower too, and it only ever ends a tag earlier, so no tag the parser reads can carry
// more than the limit, wherever it starts.

enum TagState
{
    TagName,
    Between,
    AttributeName,
    AfterName,
    BeforeValue,
    DoubleQuoted,
    SingleQuoted,
    Unquoted,
    Bogus,
    kTagStates
};

struct Follower
{
    int attributes = 0; // attributes started so far
    int nameLength = 0; // characters of the name being read (TagName, AttributeName)
};

// libxml2 reads at most this many characters into one name; the rest starts the next one.
constexpr int kNameChunk = 100;

class TagWalk
{
public:
    explicit TagWalk(int maxAttributes) : m_max(maxAttributes) {}

    bool idle() const { return m_active == 0; }

    void startTag() { merge(m_followers, m_active, TagName, Follower{0, 0}); }

    // Feeds one byte to every follower. Answers false when a follower would pass the limit at this
    // byte; nothing has changed then, and the caller inserts ">" before the byte and calls
    // endUnquoted() before feeding it again.
    bool feed(uchar c)
    {
        Follower next[kTagStates];
        unsigned nextActive = 0;
        for (int s = 0; s < kTagStates; ++s) {
            if ((m_active & (1u << s)) && !step(TagState(s), m_followers[s], c, next, nextActive))
                return false;
        }
        for (int s = 0; s < kTagStates; ++s) {
            if (nextActive & (1u << s))
                m_followers[s] = next[s];
        }
        m_active = nextActive;
        return true;
    }

    // How many bytes from `p` leave the one active follower where it is (0 unless exactly one is
    // active); its name grows by them. The walk skips them without feeding: inside names and
    // values are most of a tag's bytes.
    qsizetype skip(const char *p, const char *end)
    {
        if (m_active == 0 || (m_active & (m_active - 1)) != 0)
            return 0;
        const int s = __builtin_ctz(m_active);
        Follower &f = m_followers[s];
        const char *q = p;
        switch (TagState(s)) {
        case DoubleQuoted:
            while (q < end && *q != '"' && *q != '<')
                ++q;
            break;
        case SingleQuoted:
            while (q < end && *q != '\'' && *q != '<')
                ++q;
            break;
        case Unquoted:
        case Bogus:
            while (q < end && !isBlank(uchar(*q)) && *q != '>' && *q != '<')
                ++q;
            break;
        case TagName:
        case AttributeName: {
            const char *limit = p + std::min<qsizetype>(end - p, kNameChunk - f.nameLength);
            while (q < limit && isHTMLNameChar(uchar(*q)))
                ++q;
            f.nameLength += int(q - p);
            break;
        }
        case Between:
        case AfterName:
        case BeforeValue:
            while (q < end && isBlank(uchar(*q)))
                ++q;
            break;
        case kTagStates:
            break;
        }
        return q - p;
    }

    // An inserted ">" ends every tag except those reading a quoted value.
    void endUnquoted() { m_active &= (1u << DoubleQuoted) | (1u << SingleQuoted); }

    // Whether one follower alone is reading a tag.
    bool sole() const { return m_active != 0 && (m_active & (m_active - 1)) == 0; }
    // Lifts the limit (while the rest of a tag that reached it is dropped) or sets it again.
    void setUnbounded(bool unbounded) { m_unbounded = unbounded; }
    // The tag being read ended where the walk cannot see it.
    void reset() { m_active = 0; }

private:
    static void merge(Follower *into, unsigned &active, TagState s, Follower f)
    {
        const unsigned bit = 1u << s;
        if (active & bit) {
            into[s].attributes = std::max(into[s].attributes, f.attributes);
            into[s].nameLength = std::max(into[s].nameLength, f.nameLength);
        } else {
            into[s] = f;
            active |= bit;
        }
    }

    // One byte in state `s`; states that hand the byte on without consuming it loop here. Answers
    // false when the byte would start an attribute beyond the limit.
    bool step(TagState s, Follower f, uchar c, Follower *next, unsigned &nextActive) const
    {
        for (;;) {
            switch (s) {
            case TagName:
            case AttributeName:
                if (!isHTMLNameChar(c)) {
                    s = s == TagName ? Between : AfterName;
                    continue;
                }
                if (f.nameLength < kNameChunk) {
                    ++f.nameLength;
                    merge(next, nextActive, s, f);
                    return true;
                }
                // The name is full: this character starts the next attribute, or is junk.
                if (!isHTMLNameStart(c)) {
                    merge(next, nextActive, Bogus, f);
                    return true;
                }
                return startAttribute(f, next, nextActive);
            case AfterName:
                if (isBlank(c)) {
                    merge(next, nextActive, AfterName, f);
                    return true;
                }
                if (c == '=') {
                    merge(next, nextActive, BeforeValue, f);
                    return true;
                }
                s = Between;
                continue;
            case BeforeValue:
                if (isBlank(c))
                    merge(next, nextActive, BeforeValue, f);
                else if (c == '"')
                    merge(next, nextActive, DoubleQuoted, f);
                else if (c == '\'')
                    merge(next, nextActive, SingleQuoted, f);
                else if (c != '>') // ">" is an empty value and the end of the tag
                    merge(next, nextActive, Unquoted, f);
                return true;
            case DoubleQuoted:
            case SingleQuoted:
                merge(next, nextActive, c == (s == DoubleQuoted ? '"' : '\'') ? Between : s, f);
                return true;
            case Unquoted:
            case Bogus:
                if (c != '>')
                    merge(next, nextActive, isBlank(c) ? Between : s, f);
                return true;
            case Between:
                if (c == '>')
                    return true;
                if (isBlank(c)) {
                    merge(next, nextActive, Between, f);
                    return true;
                }
                if (isHTMLNameStart(c))
                    return startAttribute(f, next, nextActive);
                merge(next, nextActive, Bogus, f);
                return true;
            case kTagStates:
                return true;
            }
        }
    }

    bool startAttribute(Follower f, Follower *next, unsigned &nextActive) const
    {
        if (f.attributes >= m_max && !m_unbounded)
            return false;
        ++f.attributes;
        f.nameLength = 1;
        merge(next, nextActive, AttributeName, f);
        return true;
    }

    const int m_max;
    bool m_unbounded = false;
    Follower m_followers[kTagStates];
    unsigned m_active = 0; // bit per state
};

// ---- XML for tidy

struct XMLScan
{
    const char *bytes;
    qsizetype size;
    qsizetype pos = 0;

    bool at(const char *literal) const
    {
        const qsizetype length = qsizetype(strlen(literal));
        return pos + length <= size && memcmp(bytes + pos, literal, size_t(length)) == 0;
    }
    // Moves past the next `literal`, or to the end when there is none.
    void skipPast(const char *literal)
    {
        const qsizetype length = qsizetype(strlen(literal));
        const void *found = memmem(bytes + pos, size_t(size - pos), literal, size_t(length));
        pos = found ? static_cast<const char *>(found) - bytes + length : size;
    }
    void skipBlanks()
    {
        while (pos < size && isBlank(uchar(bytes[pos])))
            ++pos;
    }
    QByteArrayView name()
    {
        const qsizetype start = pos;
        while (pos < size) {
            const uchar c = uchar(bytes[pos]);
            if (isBlank(c) || c == '>' || c == '/' || c == '=' || c == '<')
                break;
            ++pos;
        }
        return QByteArrayView(bytes + start, pos - start);
    }
};

// The tag the one follower of `walk` reads has reached its limit at `from`, where its next
// attribute starts: drops from there to the tag's end, keeping the ">", and answers where the walk
// goes on. The follower may be no tag at all (a "<" in a comment or a script), so the drop stops
// before any "<", which then ends the tag instead, and keeps the dashes in front of the ">": a
// comment or a script end is never eaten.
qsizetype dropRestOfTag(TagWalk &walk, LazyEdit &edit, const char *bytes, qsizetype from, qsizetype size)
{
    walk.setUnbounded(true);
    qsizetype i = from;
    while (i < size) {
        i += walk.skip(bytes + i, bytes + size);
        if (i >= size || bytes[i] == '<')
            break;
        walk.feed(uchar(bytes[i]));
        if (walk.idle())
            break; // at the ">" that ends the tag
        ++i;
    }
    walk.setUnbounded(false);
    if (i >= size) {
        edit.drop(from, size);
        return size;
    }
    if (bytes[i] == '<') {
        edit.drop(from, i);
        edit.insert(i, ">");
        walk.reset();
        return i;
    }
    qsizetype kept = i;
    while (kept > from && bytes[kept - 1] == '-')
        --kept;
    edit.drop(from, kept);
    return i + 1;
}

} // namespace

QByteArray TWMarkupLimits::boundedHTML(const QByteArray &utf8)
{
    return withBoundedAttributes(withNamelessEndTagsAsText(
        withMarkupReadAsBrowsersRead(withoutBrokenProcessingInstructions(withoutForbiddenCharacters(utf8)))));
}

bool TWMarkupLimits::writesMarkupInASCII(const QByteArray &bytes, const QString &encoding)
{
    const QString name = encoding.toLower().remove(QLatin1Char('-')).remove(QLatin1Char('_'));
    if (name.startsWith(QLatin1String("utf16")) || name.startsWith(QLatin1String("utf32")) ||
        name.startsWith(QLatin1String("ucs")) || name.startsWith(QLatin1String("ebcdic")))
        return false;
    if (!name.isEmpty())
        return true;
    // Without a name the parsers take the set from the first four bytes (a byte-order mark, or "<?"
    // in UTF-16 or UTF-32) and read anything else as ASCII-based, reading on past a NUL: a stray one
    // must not let a page past the bounds.
    const xmlCharEncoding detected =
        xmlDetectCharEncoding(reinterpret_cast<const unsigned char *>(bytes.constData()),
                              int(std::min<qsizetype>(bytes.size(), 4)));
    return detected == XML_CHAR_ENCODING_NONE || detected == XML_CHAR_ENCODING_UTF8;
}

QByteArray TWMarkupLimits::boundedHTML(const QByteArray &bytes, const QString &encoding)
{
    if (!writesMarkupInASCII(bytes, encoding))
        return bytes;
    const QString name = encoding.toLower().remove(QLatin1Char('-'));
    if (encoding.isNull() || name == QLatin1String("utf8"))
        return boundedHTML(bytes);
    return withBoundedAttributes(
        withNamelessEndTagsAsText(withMarkupReadAsBrowsersRead(withoutBrokenProcessingInstructions(bytes))));
}

namespace {

// The text with `change(edit, at, next)` applied at each place `at` where the two characters of
// `pair` start, `next` being the byte after them (0 at the end).
template <typename Change>
QByteArray editedAtEachPair(const QByteArray &utf8, const char *pair, Change change)
{
    const char *bytes = utf8.constData();
    const qsizetype size = utf8.size();
    LazyEdit edit(utf8);
    for (qsizetype i = 0; i < size;) {
        const void *found = memmem(bytes + i, size_t(size - i), pair, 2);
        if (!found)
            break;
        const qsizetype at = static_cast<const char *>(found) - bytes;
        change(edit, at, at + 2 < size ? uchar(bytes[at + 2]) : uchar(0));
        i = at + 2;
    }
    return edit.result();
}

} // namespace

namespace {

bool startsWithNoCase(const char *bytes, qsizetype size, qsizetype at, QByteArrayView lowerCase)
{
    if (at + lowerCase.size() > size)
        return false;
    for (qsizetype k = 0; k < lowerCase.size(); ++k) {
        if ((uchar(bytes[at + k]) | 0x20) != uchar(lowerCase[k]))
            return false;
    }
    return true;
}

// Where script or style text starts at `at` ("<script" or "<style", any case, as a whole name), the
// name and where its text begins (after the next ">"); a null name otherwise.
QByteArrayView rawTextStart(const char *bytes, qsizetype size, qsizetype at, qsizetype *textStart)
{
    for (QByteArrayView name : {QByteArrayView("script"), QByteArrayView("style")}) {
        if (!startsWithNoCase(bytes, size, at + 1, name))
            continue;
        const qsizetype after = at + 1 + name.size();
        if (after < size && isHTMLNameChar(uchar(bytes[after])))
            continue;
        const void *gt = memchr(bytes + after, '>', size_t(size - after));
        *textStart = gt ? static_cast<const char *>(gt) - bytes + 1 : size;
        return name;
    }
    return {};
}

// Where the text of a script or style element ends: libxml2 ends it only at "</" and the element's
// name, in any case.
qsizetype rawTextEnd(const char *bytes, qsizetype size, qsizetype from, QByteArrayView name)
{
    for (qsizetype i = from; i < size;) {
        const void *found = memmem(bytes + i, size_t(size - i), "</", 2);
        if (!found)
            break;
        const qsizetype at = static_cast<const char *>(found) - bytes;
        if (startsWithNoCase(bytes, size, at + 2, name))
            return at;
        i = at + 2;
    }
    return size;
}

} // namespace

QByteArray TWMarkupLimits::withNamelessEndTagsAsText(const QByteArray &utf8)
{
    // Script and style text stays as written: libxml2 reads a "</" there as text, without looking
    // ahead. Where a "<script" only looks like a start tag (in an attribute value or a comment),
    // libxml2 does look ahead from each "</" to the next ">": one kept only when that is near costs
    // it little.
    constexpr qsizetype kNearEnd = 1024;
    const char *bytes = utf8.constData();
    const qsizetype size = utf8.size();
    LazyEdit edit(utf8);
    for (qsizetype i = 0; i < size;) {
        const void *lt = memchr(bytes + i, '<', size_t(size - i));
        if (!lt)
            break;
        const qsizetype at = static_cast<const char *>(lt) - bytes;
        const uchar next = at + 1 < size ? uchar(bytes[at + 1]) : uchar(0);
        qsizetype textStart = 0;
        if (next == '/') {
            // An end tag starts with a name; libxml2 reads any other "</" as nothing, after looking
            // for the next ">" from it. As a reference it is text wherever it stands: in text and
            // in attribute values it reads as the same characters.
            if (!isHTMLNameStart(at + 2 < size ? uchar(bytes[at + 2]) : uchar(0))) {
                edit.insert(at, "&lt;");
                edit.drop(at, at + 1);
            }
            i = at + 2;
        } else if (const QByteArrayView name = rawTextStart(bytes, size, at, &textStart); !name.isNull()) {
            const qsizetype textEnd = rawTextEnd(bytes, size, textStart, name);
            for (qsizetype k = textStart; k + 1 < textEnd; ++k) {
                if (bytes[k] != '<' || bytes[k + 1] != '/' || isHTMLNameStart(uchar(bytes[k + 2])))
                    continue;
                const qsizetype reach = std::min(size - k, kNearEnd);
                if (!memchr(bytes + k, '>', size_t(reach))) {
                    edit.insert(k, "&lt;");
                    edit.drop(k, k + 1);
                }
            }
            i = textEnd;
        } else {
            i = at + 1;
        }
    }
    return edit.result();
}

namespace {

// Where the start or end tag whose name ends at `from` ends (its ">"), as libxml2 reads it: a quote
// right after "=" (blanks around it allowed) holds a value that may contain ">". `size` when the
// input ends first.
qsizetype tagEnd(const char *bytes, qsizetype size, qsizetype from)
{
    bool afterEquals = false;
    for (qsizetype i = from; i < size; ++i) {
        const uchar c = uchar(bytes[i]);
        if (c == '>')
            return i;
        if (afterEquals && (c == '"' || c == '\'')) {
            const void *close = memchr(bytes + i + 1, c, size_t(size - i - 1));
            if (!close)
                return size;
            i = static_cast<const char *>(close) - bytes;
            afterEquals = false;
        } else if (c == '=') {
            afterEquals = true;
        } else if (!isBlank(c)) {
            afterEquals = false;
        }
    }
    return size;
}

bool isOneOf(QByteArrayView name, std::initializer_list<const char *> names)
{
    for (const char *each : names) {
        if (name.compare(QByteArrayView(each), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isTablePart(QByteArrayView name)
{
    return isOneOf(name,
                   {"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "col", "colgroup"});
}

// Elements that may come before a page's body without ending a browser's chance to read a frameset.
bool mayPrecedeFrameset(QByteArrayView name)
{
    return isOneOf(name, {"html", "head", "title", "meta", "link", "base", "style", "script", "noscript",
                          "body", "frameset", "frame", "noframes"});
}

} // namespace

QByteArray TWMarkupLimits::withMarkupReadAsBrowsersRead(const QByteArray &utf8)
{
    const char *bytes = utf8.constData();
    const qsizetype size = utf8.size();
    LazyEdit edit(utf8);
    bool inOptionList = false; // a select or datalist
    bool optionListInTable = false; // that select started inside a table
    int openTables = 0;
    bool bodyContent = false;
    // A byte-order mark is no content of the body.
    for (qsizetype i = utf8.startsWith("\xEF\xBB\xBF") ? 3 : 0; i < size;) {
        const void *lt = memchr(bytes + i, '<', size_t(size - i));
        const qsizetype at = lt ? static_cast<const char *>(lt) - bytes : size;
        for (qsizetype k = i; !bodyContent && k < at; ++k)
            bodyContent = !isBlank(uchar(bytes[k]));
        if (at == size)
            break;
        const uchar next = at + 1 < size ? uchar(bytes[at + 1]) : uchar(0);
        qsizetype textStart = 0;
        if (next == '!' && startsWithNoCase(bytes, size, at + 2, "--")) {
            // "<!-->" and "<!--->" are whole, empty comments; libxml2 would read on to the next "-->".
            if (at + 4 < size && bytes[at + 4] == '>') {
                edit.insert(at + 4, "--");
                i = at + 5;
            } else if (at + 5 < size && bytes[at + 4] == '-' && bytes[at + 5] == '>') {
                edit.insert(at + 5, "-");
                i = at + 6;
            } else {
                const void *close = memmem(bytes + at + 4, size_t(size - at - 4), "-->", 3);
                i = close ? static_cast<const char *>(close) - bytes + 3 : size;
            }
        } else if (next == '?' || (next == '!' && startsWithNoCase(bytes, size, at + 2, "doctype"))) {
            const void *gt = memchr(bytes + at + 2, '>', size_t(size - at - 2));
            i = gt ? static_cast<const char *>(gt) - bytes + 1 : size;
        } else if (next == '!') {
            // Anything else after "<!" is a comment up to the next ">", which libxml2 would show as text.
            const void *gt = memchr(bytes + at + 2, '>', size_t(size - at - 2));
            edit.insert(at + 2, "--");
            if (gt) {
                i = static_cast<const char *>(gt) - bytes;
                edit.insert(i, "--");
                ++i;
            } else {
                edit.insert(size, "-->");
                i = size;
            }
        } else if (const QByteArrayView raw = rawTextStart(bytes, size, at, &textStart); !raw.isNull()) {
            i = rawTextEnd(bytes, size, textStart, raw);
        } else if (isHTMLNameStart(next) ||
                   (next == '/' && at + 2 < size && isHTMLNameStart(uchar(bytes[at + 2])))) {
            const bool endTag = next == '/';
            const qsizetype nameStart = at + (endTag ? 2 : 1);
            qsizetype nameEnd = nameStart;
            while (nameEnd < size && isHTMLNameChar(uchar(bytes[nameEnd])))
                ++nameEnd;
            const QByteArrayView name(bytes + nameStart, nameEnd - nameStart);
            const qsizetype end = tagEnd(bytes, size, nameEnd);
            i = std::min(end + 1, size);
            if (inOptionList && isOneOf(name, {"input", "keygen", "textarea"}))
                inOptionList = false; // these end a select in a browser
            if (inOptionList && optionListInTable && isTablePart(name)) {
                // In a table a browser ends the select at a table tag, which then goes on to the
                // table; dropped, the rest of the table and of the page stayed in the select.
                edit.insert(at, "</select>");
                inOptionList = false;
            }
            if (!endTag && isOneOf(name, {"title", "textarea"})) {
                // Text, not markup, up to the element's end tag.
                i = rawTextEnd(bytes, size, i,
                               isOneOf(name, {"title"}) ? QByteArrayView("title")
                                                        : QByteArrayView("textarea"));
            } else if (inOptionList && isTablePart(name)) {
                // A browser ignores table tags inside a select; libxml2 would ignore the select's end
                // while one is open, and everything after it would stay inside the select.
                edit.drop(at, i);
            } else if (isOneOf(name, {"select", "datalist"})) {
                inOptionList = !endTag;
                optionListInTable = inOptionList && openTables > 0;
            } else if (isOneOf(name, {"table"})) {
                openTables = endTag ? std::max(openTables - 1, 0) : openTables + 1;
            } else if (!inOptionList && isOneOf(name, {"option", "optgroup"})) {
                // Outside a select an option is a block of text like any other; kept as one, the
                // conversions would drop it with the text.
                edit.drop(nameStart, nameEnd);
                edit.insert(nameEnd, "div");
            } else if (bodyContent && isOneOf(name, {"frameset"})) {
                // After the body's content a browser ignores a frameset and shows what it holds.
                edit.drop(at, i);
            }
            if (!endTag && !mayPrecedeFrameset(name))
                bodyContent = true;
        } else {
            i = at + 1;
        }
    }
    return edit.result();
}

QByteArray TWMarkupLimits::withoutBrokenProcessingInstructions(const QByteArray &utf8)
{
    return editedAtEachPair(utf8, "<?", [](LazyEdit &edit, qsizetype at, uchar next) {
        // A name (ASCII letter, "_" or ":") makes a processing instruction, which libxml2 reads to
        // its ">" and moves past.
        if (!(isAsciiLetter(next) || next == '_' || next == ':'))
            edit.drop(at, at + 2);
    });
}

QByteArray TWMarkupLimits::withoutForbiddenCharacters(const QByteArray &utf8)
{
    const char *bytes = utf8.constData();
    const qsizetype size = utf8.size();
    LazyEdit edit(utf8);
    for (qsizetype i = 0; i < size;) {
        const uchar c = uchar(bytes[i]);
        if (c < 0x20) {
            if (!isBlank(c))
                edit.drop(i, i + 1);
            ++i;
        } else if (c == 0xEF && i + 2 < size && uchar(bytes[i + 1]) == 0xBF &&
                   (uchar(bytes[i + 2]) == 0xBE || uchar(bytes[i + 2]) == 0xBF)) {
            edit.drop(i, i + 3); // U+FFFE, U+FFFF
            i += 3;
        } else if (c == '&' && i + 1 < size && bytes[i + 1] == '#') {
            qsizetype end = 0;
            if (!isXMLCharacter(referenceValue(bytes, i, size, &end)))
                edit.drop(i, end);
            i = end;
        } else {
            ++i;
        }
    }
    return edit.result();
}

QByteArray TWMarkupLimits::withBoundedAttributes(const QByteArray &utf8, int maxAttributes)
{
    const char *bytes = utf8.constData();
    const qsizetype size = utf8.size();
    LazyEdit edit(utf8);
    TagWalk walk(maxAttributes);
    for (qsizetype i = 0; i < size;) {
        if (walk.idle()) {
            const void *lt = memchr(bytes + i, '<', size_t(size - i));
            if (!lt)
                break;
            i = static_cast<const char *>(lt) - bytes;
        }
        i += walk.skip(bytes + i, bytes + size);
        if (i >= size)
            break;
        const uchar c = uchar(bytes[i]);
        if (!walk.feed(c)) {
            if (walk.sole()) {
                i = dropRestOfTag(walk, edit, bytes, i, size);
                continue;
            }
            // Several readings of the text disagree about where this tag is: ending it here ends
            // every one that is not inside a quoted value.
            edit.insert(i, ">");
            walk.endUnquoted();
            continue;
        }
        if (c == '<' && i + 1 < size && isHTMLNameStart(uchar(bytes[i + 1])))
            walk.startTag();
        ++i;
    }
    return edit.result();
}

QString TWMarkupLimits::withoutForbiddenCharacters(const QString &text)
{
    qsizetype i = 0;
    const qsizetype size = text.size();
    auto forbiddenAt = [&text, size](qsizetype at, int *width) {
        const char16_t unit = text[at].unicode();
        *width = 1;
        if (QChar::isHighSurrogate(unit) && at + 1 < size && QChar::isLowSurrogate(text[at + 1].unicode())) {
            *width = 2;
            return false;
        }
        return QChar::isSurrogate(unit) || !isXMLCharacter(unit);
    };
    int width = 1;
    while (i < size && !forbiddenAt(i, &width))
        i += width;
    if (i == size)
        return text;
    QString clean;
    clean.reserve(size);
    clean.append(QStringView(text).left(i));
    while (i < size) {
        if (!forbiddenAt(i, &width))
            clean.append(QStringView(text).mid(i, width));
        i += width;
    }
    return clean;
}

QString TWMarkupLimits::complaintAboutXML(const QByteArray &utf8)
{
    XMLScan scan{utf8.constData(), utf8.size()};
    std::vector<QByteArrayView> open;
    auto tooLong = [](QByteArrayView name) {
        return name.size() > kMaxXMLNameLength
                   ? QStringLiteral("a name is longer than %1 characters").arg(kMaxXMLNameLength)
                   : QString();
    };
    while (scan.pos < scan.size) {
        const void *lt = memchr(scan.bytes + scan.pos, '<', size_t(scan.size - scan.pos));
        if (!lt)
            break;
        scan.pos = static_cast<const char *>(lt) - scan.bytes;
        if (scan.at("<!--")) {
            scan.skipPast("-->");
        } else if (scan.at("<![CDATA[")) {
            scan.skipPast("]]>");
        } else if (scan.at("<?")) {
            scan.skipPast("?>");
        } else if (scan.at("<!")) {
            scan.skipPast(">");
        } else if (scan.at("</")) {
            scan.pos += 2;
            const QByteArrayView name = scan.name();
            if (QString complaint = tooLong(name); !complaint.isEmpty())
                return complaint;
            if (!open.empty() && open.back() == name)
                open.pop_back();
            scan.skipPast(">");
        } else {
            ++scan.pos;
            const QByteArrayView name = scan.name();
            if (name.isEmpty())
                continue;
            if (QString complaint = tooLong(name); !complaint.isEmpty())
                return complaint;
            int attributes = 0;
            bool selfClosed = false;
            while (scan.pos < scan.size) {
                scan.skipBlanks();
                if (scan.at(">")) {
                    ++scan.pos;
                    break;
                }
                if (scan.at("/>")) {
                    scan.pos += 2;
                    selfClosed = true;
                    break;
                }
                const QByteArrayView attribute = scan.name();
                if (attribute.isEmpty()) {
                    ++scan.pos; // a stray character inside the tag
                    continue;
                }
                if (QString complaint = tooLong(attribute); !complaint.isEmpty())
                    return complaint;
                if (++attributes > kMaxAttributesPerTag)
                    return QStringLiteral("a tag has more than %1 attributes").arg(kMaxAttributesPerTag);
                scan.skipBlanks();
                if (!scan.at("="))
                    continue;
                ++scan.pos;
                scan.skipBlanks();
                if (scan.at("\"")) {
                    ++scan.pos;
                    scan.skipPast("\"");
                } else if (scan.at("'")) {
                    ++scan.pos;
                    scan.skipPast("'");
                }
            }
            if (!selfClosed) {
                open.push_back(name);
                if (open.size() > size_t(kMaxDepth))
                    return QStringLiteral("elements are nested deeper than %1").arg(kMaxDepth);
            }
        }
    }
    return {};
}
