/*
 * Escapes text for HTML markup and reverses it, both driven by the rows of kHTMLEntityRows. The
 * two tables are built from those rows on first use and kept in function-local statics.
 * appendHTMLEntities walks the text once and copies plain runs whole.
 * stringByReplacingHTMLEntities walks from each "&" to the next ";" and replaces the body only
 * when it is a known name or a valid numeric reference.
 */
#include "webcontent/TWHTMLEntities.h"

namespace {

struct HTMLEntityRow
{
    // A single UTF-16 unit, so a named entity can only stand for a character of the Basic
    // Multilingual Plane.
    char16_t code;
    const char *name;
};

#include "HTMLEntityRows.inc"

// Longest numeric reference read between "&" and ";": enough for every code point ("#1114111", "#x10FFFF").
constexpr qsizetype kMaxReferenceLength = 8;

QString numericReference(char32_t value)
{
    return QLatin1String("&#") + QString::number(quint32(value)) + QLatin1Char(';');
}

// The character of a numeric reference body ("#65", "#x41"), or an empty text when the body is not one.
QString characterOfNumericReference(QStringView body)
{
    // The body still starts with "#", so the "x" of a hexadecimal reference is at index 1: "#x41"
    // gives the digits "41".
    const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
    const QStringView digits = body.mid(hex ? 2 : 1);
    // The length counts the "#", so "#1114111" (8) passes and any longer body is refused before
    // conversion.
    if (digits.isEmpty() || body.size() > kMaxReferenceLength)
        return {};
    for (QChar c : digits) {
        // QChar::isDigit also accepts non-ASCII digits, which toUInt would not read; the 0x7f
        // check refuses them.
        if (!(c.isDigit() || (hex && QStringLiteral("abcdefABCDEF").contains(c))) || c.unicode() > 0x7f)
            return {};
    }
    bool ok = false;
    const uint value = digits.toUInt(&ok, hex ? 16 : 10);
    // Zero, values past U+10FFFF and surrogates give an empty text, so the reference is kept as
    // written.
    if (!ok || value == 0 || value > 0x10FFFF || QChar::isSurrogate(value))
        return {};
    const char32_t codePoint = value;
    return QString::fromUcs4(&codePoint, 1);
}

} // namespace

const QHash<char16_t, QString> &htmlEntityEscapeTable()
{
    static const QHash<char16_t, QString> table = [] {
        QHash<char16_t, QString> t;
        for (const HTMLEntityRow &row : kHTMLEntityRows)
            t.insert(row.code, QLatin1Char('&') + QLatin1String(row.name) + QLatin1Char(';'));
        // A line separator ends a line in the markup as it does in the text.
        t.insert(u'\u2028', QStringLiteral("<br />"));
        return t;
    }();
    return table;
}

const QHash<QString, QChar> &htmlEntityUnescapeTable()
{
    static const QHash<QString, QChar> table = [] {
        QHash<QString, QChar> t;
        for (const HTMLEntityRow &row : kHTMLEntityRows)
            t.insert(QLatin1String(row.name), QChar(row.code));
        return t;
    }();
    return table;
}

QString stringByAddingHTMLEntities(const QString &text)
{
    QString result;
    result.reserve(text.size() + text.size() / 8);
    appendHTMLEntities(result, text);
    return result;
}

void appendHTMLEntities(QString &output, QStringView text)
{
    const QHash<char16_t, QString> &table = htmlEntityEscapeTable();
    output.reserve(output.size() + text.size() + text.size() / 8);
    qsizetype plainFrom = 0; // start of the plain run not yet appended
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // Most text is plain ASCII, which has rows only for the markup characters; plain runs are
        // appended whole.
        if (unit < 0x80 && unit != u'&' && unit != u'<' && unit != u'>' && unit != u'"' && unit != u'\'')
            continue;
        const auto it = table.constFind(unit);
        // A unit up to U+00FF without a row stays in the plain run; only units above it fall
        // through to a numeric reference.
        if (it == table.constEnd() && unit <= 0xFF)
            continue;
        output.append(text.mid(plainFrom, i - plainFrom));
        if (it != table.constEnd()) {
            output.append(*it);
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            output.append(numericReference(QChar::surrogateToUcs4(unit, text[i + 1].unicode())));
            ++i;
        } else {
            // For example U+4E2D without a row becomes "&#20013;".
            output.append(numericReference(unit));
        }
        plainFrom = i + 1;
    }
    output.append(text.mid(plainFrom));
}

QString stringByReplacingHTMLEntities(const QString &text)
{
    const QHash<QString, QChar> &table = htmlEntityUnescapeTable();
    QString result;
    result.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype amp = text.indexOf(u'&', pos);
        if (amp < 0) {
            result += QStringView(text).mid(pos);
            break;
        }
        result += QStringView(text).mid(pos, amp - pos);
        // The first ";" after the "&" ends the body, so "&amp x;" has the body "amp x", which is
        // no name and is copied unchanged.
        const qsizetype semicolon = text.indexOf(u';', amp + 1);
        if (semicolon < 0) {
            result += QStringView(text).mid(amp);
            break;
        }
        const QStringView body = QStringView(text).mid(amp + 1, semicolon - amp - 1);
        QString replacement;
        if (body.startsWith(u'#')) {
            replacement = characterOfNumericReference(body);
        } else if (const auto it = table.constFind(body.toString()); it != table.constEnd()) {
            replacement = *it;
        }
        if (replacement.isEmpty())
            result += QStringView(text).mid(amp, semicolon - amp + 1);
        else
            result += replacement;
        pos = semicolon + 1;
    }
    return result;
}
