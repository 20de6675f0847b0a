/*
 * Converts a CSS selector to XPath 1.0 text with a small recursive-descent parser. The parser
 * walks `m_text` with one cursor, `m_pos`: the group is split at ',' into chains, each chain into
 * compounds joined by combinators, and each compound becomes one XPath step with predicates. Each
 * chain's path is built by `xpathOfChain`, and the group's paths are joined with " | ". Only the
 * first failure's message is kept. `selectorFromCSS` then has libxml2 compile the result as a
 * final check before handing it out.
 */
#include "webcontent/TWCSSSelectorConverter.h"

#include "webcontent/TWMarkupLimits.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <optional>

namespace {

// XML's NameStartChar ranges without ':', so a name that passes can never carry a namespace
// prefix.
bool isXMLNameStart(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isXMLNameChar(char32_t c)
{
    return isXMLNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Whether XPath can name an element or attribute so (an XML name without a colon).
bool isXMLName(QStringView name)
{
    // Works on code points from `toUcs4`, so a character outside the BMP is judged whole rather
    // than as two surrogate halves. An empty name leaves `first` true and is refused.
    bool first = true;
    for (char32_t c : name.toUcs4()) {
        if (!(first ? isXMLNameStart(c) : isXMLNameChar(c)))
            return false;
        first = false;
    }
    return !first;
}

bool holdsOnlyXMLCharacters(const QString &text)
{
    // True when `withoutForbiddenCharacters` removes nothing, which is judged by comparing lengths
    // alone.
    return TWMarkupLimits::withoutForbiddenCharacters(text).size() == text.size();
}

void ignoreXPathError(void *, xmlErrorPtr) {}

// Whether libxml2 compiles the expression; its complaints are not printed.
bool compiles(const QString &xpath)
{
    // A context without a document is enough to compile. The silent handler keeps libxml2 from
    // printing the parse errors of refused expressions.
    xmlXPathContextPtr context = xmlXPathNewContext(nullptr);
    if (!context)
        return false;
    context->error = ignoreXPathError;
    xmlXPathCompExprPtr compiled = xmlXPathCtxtCompile(context, BAD_CAST xpath.toUtf8().constData());
    const bool ok = compiled != nullptr;
    xmlXPathFreeCompExpr(compiled);
    xmlXPathFreeContext(context);
    return ok;
}

// An XPath 1.0 string literal of the text. Values come bare (no quotes) or quoted without escapes, so
// they never hold both quote characters.
QString xpathLiteral(const QString &text)
{
    // Example: O'Neil gives "O'Neil" in double quotes; note gives 'note' in single quotes.
    return text.contains(u'\'') ? u'"' + text + u'"' : u'\'' + text + u'\'';
}

bool isNameChar(QChar c)
{
    // Every UTF-16 unit at or above 0x80 counts, surrogate halves included. Element and attribute
    // names are then filtered by `isXMLName`, while ids, classes and values only end up inside
    // literals.
    return c.unicode() >= 0x80 || c.isLetterOrNumber() || c == u'-' || c == u'_';
}

bool isNameStart(QChar c)
{
    return c.unicode() >= 0x80 || c.isLetter() || c == u'_';
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

class Parser
{
public:
    explicit Parser(const QString &selector) : m_text(selector) {}

    std::optional<TWCSSSelector> parseGroup()
    {
        // Checked on the whole text first, because ids, classes and quoted values are copied into
        // literals unfiltered.
        if (!holdsOnlyXMLCharacters(m_text))
            return fail(QStringLiteral("a character XML does not allow"));
        TWCSSSelector selector;
        QStringList alternatives;
        do {
            skipSpaces();
            std::optional<QList<TWCSSSelector::Compound>> chain = parseSelector();
            if (!chain)
                return std::nullopt;
            alternatives << xpathOfChain(*chain);
            selector.chains << *chain;
        } while (accept(u','));
        if (!atEnd())
            return fail(QStringLiteral("unexpected '%1'").arg(m_text[m_pos]));
        selector.xpath = alternatives.join(QStringLiteral(" | "));
        return selector;
    }

    const QString &error() const { return m_error; }

private:
    // One selector of a group: compounds joined by combinators, up to a ',' or the end.
    std::optional<QList<TWCSSSelector::Compound>> parseSelector()
    {
        QList<TWCSSSelector::Compound> chain;
        // The first compound's combinator stands for the ".//" that `xpathOfChain` puts in front
        // of it.
        auto combinator = TWCSSSelector::Combinator::Descendant;
        for (;;) {
            std::optional<QString> step = parseCompound();
            if (!step)
                return std::nullopt;
            chain.append({combinator, *step});
            // `spaced` is what tells "a b" (descendant) from "a.b" (one compound). "a>b" and "a >
            // b" are both child. "a+b" fails here on '+'; "a + b" fails in the next
            // `parseCompound`.
            const bool spaced = skipSpaces();
            if (atEnd() || peek() == u',')
                return chain;
            if (accept(u'>')) {
                skipSpaces();
                combinator = TWCSSSelector::Combinator::Child;
            } else if (spaced) {
                combinator = TWCSSSelector::Combinator::Descendant;
            } else {
                return fail(QStringLiteral("unexpected '%1'").arg(peek()));
            }
        }
    }

    static QString xpathOfChain(const QList<TWCSSSelector::Compound> &chain)
    {
        // Example: "div p > a" gives ".//div//p/a". "a b c" gives ".//a//b" first, then is wrapped
        // as "(.//a//b)//c" at the second descent.
        QString path = QStringLiteral(".//") + chain.first().step;
        bool descended = false;
        for (qsizetype i = 1; i < chain.size(); ++i) {
            if (chain[i].combinator == TWCSSSelector::Combinator::Child) {
                path += u'/';
            } else {
                // libxml2 walks "a//b//c" once for every way the chain matches, which grows with a
                // power of the nesting depth (a chain of 200 nested divs queried with
                // "div div div div" took over 30 s). Parentheses make it settle each step's nodes,
                // each once, before the next: 10 ms. The first "//" needs none (the nodes it starts
                // from are each there once), and they would cost a simple "div p" a sort.
                if (descended)
                    path = u'(' + path + u')';
                path += QStringLiteral("//");
                descended = true;
            }
            path += chain[i].step;
        }
        return path;
    }

    // A type (or "*") followed by any number of #id, .class and [attribute] conditions.
    std::optional<QString> parseCompound()
    {
        QString step;
        // The type is optional: "#x" gives "*[@id='x']" through the "*" added at the end.
        if (accept(u'*')) {
            step = QStringLiteral("*");
        } else if (!atEnd() && isNameStart(peek())) {
            const qsizetype start = m_pos;
            step = parseIdentifier();
            if (!isXMLName(step)) {
                // The cursor goes back to the name's start so that the error reports where the bad
                // name begins. This also refuses names such as "-foo", which XML does not allow.
                m_pos = start;
                return fail(QStringLiteral("\"%1\" cannot be an element name").arg(step));
            }
        }
        QString predicates;
        for (;;) {
            if (accept(u'#')) {
                // Unlike a class, an id may start with a digit ("#1a"), since `parseName` has no
                // start rule.
                const QString name = parseName();
                if (name.isEmpty())
                    return fail(QStringLiteral("an id must follow '#'"));
                predicates += QStringLiteral("[@id=%1]").arg(xpathLiteral(name));
            } else if (accept(u'.')) {
                const QString name = parseIdentifier();
                if (name.isEmpty())
                    return fail(QStringLiteral("a class name must follow '.'"));
                // Padding both the attribute and the name with spaces makes ".note" match class
                // "big note" but not "notes". `normalize-space` turns tabs and newlines into the
                // single spaces this relies on.
                predicates += QStringLiteral("[contains(concat(' ', normalize-space(@class), ' '), %1)]")
                                  .arg(xpathLiteral(u' ' + name + u' '));
            } else if (accept(u'[')) {
                std::optional<QString> condition = parseAttribute();
                if (!condition)
                    return std::nullopt;
                predicates += u'[' + *condition + u']';
            } else {
                break;
            }
        }
        if (step.isEmpty() && predicates.isEmpty()) {
            if (atEnd())
                return fail(QStringLiteral("a selector is missing"));
            return fail(QStringLiteral("unexpected '%1'").arg(peek()));
        }
        return (step.isEmpty() ? QStringLiteral("*") : step) + predicates;
    }

    // After "[": a name, optionally "=" and a bare or quoted value, then "]".
    std::optional<QString> parseAttribute()
    {
        skipSpaces();
        const qsizetype start = m_pos;
        const QString name = parseIdentifier();
        if (name.isEmpty())
            return fail(QStringLiteral("an attribute name must follow '['"));
        if (!isXMLName(name)) {
            m_pos = start;
            return fail(QStringLiteral("\"%1\" cannot be an attribute name").arg(name));
        }
        skipSpaces();
        // "[href]" gives "@href", which tests only that the attribute is there.
        if (accept(u']'))
            return u'@' + name;
        if (!accept(u'='))
            return fail(QStringLiteral("only '=' is supported in an attribute condition, found '%1'")
                            .arg(atEnd() ? QStringLiteral("end of text") : QString(peek())));
        skipSpaces();
        QString value;
        // A quoted value may hold spaces and any character but its quote and a backslash. A bare
        // value must be an identifier, so "[x=1]" fails because a digit cannot start one.
        if (!atEnd() && (peek() == u'"' || peek() == u'\'')) {
            const QChar quote = m_text[m_pos++];
            const qsizetype start = m_pos;
            while (!atEnd() && peek() != quote) {
                if (peek() == u'\\')
                    return fail(QStringLiteral("escapes are not supported"));
                ++m_pos;
            }
            if (atEnd())
                return fail(QStringLiteral("unterminated string"));
            value = m_text.mid(start, m_pos - start);
            ++m_pos;
        } else {
            value = parseIdentifier();
            if (value.isEmpty())
                return fail(QStringLiteral("an attribute value must follow '='"));
        }
        skipSpaces();
        if (!accept(u']'))
            return fail(QStringLiteral("']' expected"));
        // Example: "[type=text]" gives "@type='text'".
        return QStringLiteral("@%1=%2").arg(name, xpathLiteral(value));
    }

    // A CSS identifier without escapes: an optional '-', then a letter or '_', then name characters.
    QString parseIdentifier()
    {
        const qsizetype start = m_pos;
        // A '-' not followed by a name start ("-", "-1", "--x") puts the cursor back and yields an
        // empty string, which each caller turns into its own error.
        if (accept(u'-') && (atEnd() || !isNameStart(peek()))) {
            m_pos = start;
            return {};
        }
        if (atEnd() || !isNameStart(peek())) {
            m_pos = start;
            return {};
        }
        while (!atEnd() && isNameChar(peek()))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

    QString parseName()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && isNameChar(peek()))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

    // The result, whether anything was skipped, is what `parseSelector` uses to detect a
    // descendant combinator.
    bool skipSpaces()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && isSpace(peek()))
            ++m_pos;
        return m_pos > start;
    }

    bool accept(QChar c)
    {
        if (atEnd() || peek() != c)
            return false;
        ++m_pos;
        return true;
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return m_text[m_pos]; }

    std::nullopt_t fail(const QString &what)
    {
        // Only the first message is kept, and `m_pos` at that moment is the reported position.
        // Returning `nullopt_t` lets every parse function return `fail(...)` whatever its optional
        // type.
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1 at position %2 in \"%3\"").arg(what).arg(m_pos).arg(m_text);
        return std::nullopt;
    }

    // A reference: the Parser must not outlive the selector string it was built from.
    const QString &m_text;
    qsizetype m_pos = 0;
    QString m_error;
};

} // namespace

bool TWCSSSelector::descendsBetweenCompounds() const
{
    for (const QList<Compound> &chain : chains) {
        // Starts at 1 because the first compound's combinator relates it to the context node, not
        // to another compound.
        for (qsizetype i = 1; i < chain.size(); ++i) {
            if (chain[i].combinator == Combinator::Descendant)
                return true;
        }
    }
    return false;
}

std::optional<TWCSSSelector> TWCSSSelectorConverter::selectorFromCSS(const QString &selector,
                                                                     platform::Error *error) const
{
    Parser parser(selector);
    std::optional<TWCSSSelector> parsed = parser.parseGroup();
    // The checks above keep every name and literal within what XPath reads; this catches anything
    // they miss, so that a query never quietly answers nothing for an expression libxml2 refused.
    if (parsed && compiles(parsed->xpath))
        return parsed;
    if (error) {
        // A selector that parsed but did not compile is reported whole, since the parser has no
        // position for what libxml2 refused.
        const QString reason =
            parsed ? QStringLiteral("\"%1\" does not make a valid XPath expression").arg(selector)
                   : parser.error();
        *error = platform::Error(kErrorDomain, 1,
                                 {{platform::kLocalizedDescriptionKey,
                                   QStringLiteral("Unsupported CSS selector: %1").arg(reason)}});
    }
    return std::nullopt;
}

QString TWCSSSelectorConverter::xpathFromCSS(const QString &selector, platform::Error *error) const
{
    std::optional<TWCSSSelector> parsed = selectorFromCSS(selector, error);
    // A null QString on failure, so callers can tell it from an empty result.
    return parsed ? parsed->xpath : QString();
}
