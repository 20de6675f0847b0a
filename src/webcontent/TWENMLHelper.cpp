/*
 * Cleans names for the note service. It first cuts each name to a length limit and then strips
 * characters with three regular expressions. Titles and notebook names share one rule set; tags
 * add the comma to it.
 */
#include "webcontent/TWENMLHelper.h"

#include <QRegularExpression>

namespace {

struct NameRules
{
    QRegularExpression leading;
    QRegularExpression inside;
    QRegularExpression trailing;
};

const NameRules &titleRules()
{
    // Leading and trailing runs of control and separator characters go, spaces included; inside,
    // only controls, line and paragraph separators and zero-width spaces go, so spaces between
    // words stay.
    static const NameRules rules{QRegularExpression(QStringLiteral("^[\\p{Cc}\\p{Z}]+")),
                                 QRegularExpression(QStringLiteral("([\\p{Cc}\\p{Zl}\\p{Zp}]|\u200B)")),
                                 QRegularExpression(QStringLiteral("[\\p{Cc}\\p{Z}]+$"))};
    return rules;
}

const NameRules &tagRules()
{
    static const NameRules rules{QRegularExpression(QStringLiteral("^[,\\p{Cc}\\p{Z}]+")),
                                 QRegularExpression(QStringLiteral("([,\\p{Cc}\\p{Zl}\\p{Zp}]|\u200B)")),
                                 QRegularExpression(QStringLiteral("[,\\p{Cc}\\p{Z}]+$"))};
    return rules;
}

QString cleanName(const QString &string, qsizetype limit, const NameRules &rules)
{
    if (string.isNull())
        return {};
    QString name = string;
    // Stripping comes after the cut, so the result can end up shorter than the limit.
    if (name.size() > limit) {
        // Never leave half of a surrogate pair behind: the service would reject the broken text.
        qsizetype cut = limit;
        // With limit 255, a high surrogate at index 254 followed by its low surrogate at 255 moves
        // the cut to 254, dropping the whole pair.
        if (name.at(cut - 1).isHighSurrogate() && name.at(cut).isLowSurrogate())
            --cut;
        name.truncate(cut);
    }
    name.remove(rules.leading);
    name.remove(rules.inside);
    name.remove(rules.trailing);
    return name;
}

} // namespace

QString TWENMLHelper::titleStringWithString(const QString &string)
{
    return cleanName(string, 255, titleRules());
}

QString TWENMLHelper::tagNameWithString(const QString &string)
{
    return cleanName(string, 100, tagRules());
}

QString TWENMLHelper::notebookNameWithString(const QString &string)
{
    return cleanName(string, 100, titleRules());
}
