#include "webcontent/TWHTMLNormaliser.h"

#include "webcontent/TWFilteredTagHandler.h"
#include "webcontent/TWMarkupLimits.h"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstring>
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

// Script and style text as it came, except that a "<" that could open markup ("<a", "</", "<!",
// "<?") is followed by a space, which leaves a script's meaning alone. libxml2 ends such text only
// at its own end tag, but tidy reads tags in it in some places (at "</", or anywhere inside a
// textarea), and what it read as markup would pass every bound set here.
void appendRawText(QByteArray &out, const char *text, qsizetype length)
{
    const char *end = text + length;
    const char *run = text;
    for (const char *p = text; p + 1 < end; ++p) {
        const char next = p[1];
        if (p[0] == '<' && (isAsciiLetter(uchar(next)) || next == '/' || next == '!' || next == '?')) {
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

} // namespace

QByteArray TWHTMLNormaliser::normalisedHTML(const QByteArray &utf8)
{
    TWHTMLNormaliser normaliser;
    std::unique_ptr<TWHTMLEventReader> reader = TWHTMLEventReader::readerWithUTF8Data(utf8, &normaliser);
    if (!reader)
        return {};
    normaliser.m_output.reserve(utf8.size() + utf8.size() / 8);
    reader->parse();
    return normaliser.m_output;
}

void TWHTMLNormaliser::startElement(const char *name, const char *const *attributes)
{
    m_sawElement = true;
    Open open{false, isRawTextElement(name), false, isVoidElement(name), 0, false};
    if (isWritableName(name) && tablePartFits(name)) {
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
    }
    m_open.push_back(open);
    if (!open.written)
        return;
    m_output += '<';
    m_output += name;
    for (const char *const *a = attributes; a && a[0]; a += 2) {
        if (!isWritableName(a[0]))
            continue;
        m_output += ' ';
        m_output += a[0];
        m_output += "=\"";
        const char *value = a[1] ? a[1] : a[0];
        appendEscaped(m_output, value, qsizetype(strlen(value)), true);
        m_output += '"';
    }
    if (open.isVoid) {
        m_output += " />";
        return;
    }
    m_output += '>';
    ++m_writtenDepth;
    if (strcmp(name, "table") == 0) {
        m_open.back().table = 't';
        m_tables.push_back(0);
    } else if (strcmp(name, "tr") == 0) {
        m_open.back().table = 'r';
        ++m_tables.back();
    }
}

bool TWHTMLNormaliser::tablePartFits(const char *name) const
{
    if (strcmp(name, "td") == 0 || strcmp(name, "th") == 0)
        return !m_tables.empty() && m_tables.back() > 0;
    static const char *const parts[] = {"tr", "tbody", "thead", "tfoot", "caption", "colgroup", "col"};
    for (const char *part : parts) {
        if (strcmp(name, part) == 0)
            return !m_tables.empty();
    }
    return true;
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
    if (!open.written || open.isVoid)
        return;
    if (open.repeated)
        releaseRepeatedInline(name);
    m_output += "</";
    m_output += name;
    m_output += '>';
    --m_writtenDepth;
    if (open.vanishing)
        m_vanishingBelowLimit = false;
    if (open.table == 't')
        m_tables.pop_back();
    else if (open.table == 'r')
        --m_tables.back();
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
