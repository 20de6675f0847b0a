/*
 * Computes the scores article extraction gives an element. Three case-insensitive patterns weigh
 * the class and id attributes, a name table weighs the tag, and scoreNode adds the two into a new
 * candidate. Link density and the separator test come from TWTextFigures. The patterns are built
 * once and shared by every call.
 */
#include "TWDocumentHelper.h"

#include "TWTextFigures.h"

#include <QRegularExpression>

namespace {

struct Expressions
{
    const QRegularExpression negative{
        QStringLiteral(
            "combx|comment|com-|contact|foot|footer|footnote|masthead|media|meta|outbrain|promo|related|"
            "scroll|shoutbox|sidebar|sponsor|shopping|tags|tool|widget"),
        QRegularExpression::CaseInsensitiveOption};
    const QRegularExpression positive{
        QStringLiteral("article|body|content|entry|hentry|main|page|pagination|post|text|blog|story"),
        QRegularExpression::CaseInsensitiveOption};
    const QRegularExpression instapaper{QStringLiteral("instapaper_body|instapaper-body"),
                                        QRegularExpression::CaseInsensitiveOption};
};

const Expressions &expressions()
{
    // Made once, on first use, and only read afterwards (QRegularExpression is safe to share for
    // matching).
    static const Expressions shared;
    return shared;
}

// An attribute can match more than one pattern: "post-sidebar" hits both negative and positive and
// weighs 0, while "instapaper_body" also matches "body" and weighs 25 + 250 = 275.
float weightOf(const QString &value)
{
    // An empty value adds nothing and skips the three searches.
    if (value.isEmpty())
        return 0;
    const Expressions &e = expressions();
    float weight = e.negative.match(value).hasMatch() ? -25 : 0;
    if (e.positive.match(value).hasMatch())
        weight += 25;
    if (e.instapaper.match(value).hasMatch())
        weight += 250;
    return weight;
}

} // namespace

QString TWDocumentHelper::stringByTrimmingSpaces(const QString &text)
{
    const QString trimmed = text.trimmed();
    // trimmed() of a null text is null, so the empty literal keeps the answer non-null.
    return trimmed.isNull() ? QStringLiteral("") : trimmed;
}

float TWDocumentHelper::getLinkDensity(const TWXMLNode &element)
{
    return TWTextFigures::ofNode(element).linkDensity();
}

float TWDocumentHelper::classWeight(const TWXMLNode &element)
{
    // Each attribute is weighed on its own and the two are summed, so class "post" with id
    // "sidebar" gives 25 + -25 = 0.
    return weightOf(element.attribute(QStringLiteral("class"))) +
           weightOf(element.attribute(QStringLiteral("id")));
}

float TWDocumentHelper::elementWeight(const TWXMLNode &element)
{
    // Lower-cased first, so "DIV" weighs 5 just as "div" does.
    const QString name = element.tag().toLower();
    if (name == QLatin1String("article") || name == QLatin1String("section"))
        return 8;
    if (name == QLatin1String("div"))
        return 5;
    if (name == QLatin1String("blockquote"))
        return 3;
    if (name == QLatin1String("form") || name == QLatin1String("aside"))
        return -3;
    if (name == QLatin1String("th") || name == QLatin1String("header") || name == QLatin1String("nav"))
        return -5;
    return 0;
}

TWArticleCandidatePtr TWDocumentHelper::scoreNode(const TWXMLNode &element)
{
    return TWArticleCandidate::candidateWithElement(element, classWeight(element) + elementWeight(element));
}

qint64 TWDocumentHelper::countComma(const QString &text)
{
    // The count starts at 1: a text with no separator is one piece, and "a, b. c" is three.
    qint64 pieces = 1;
    for (QChar c : text) {
        if (TWTextFigures::isSeparator(c.unicode()))
            ++pieces;
    }
    return pieces;
}
