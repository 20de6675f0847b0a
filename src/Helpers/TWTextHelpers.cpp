/*
 * Collapses runs of line feeds, and runs of spaces or tabs, in a clip's text, then trims both
 * ends.
 */
#include "Helpers/TWTextHelpers.h"

#include <QRegularExpression>

QString TWTextHelpers::cleanupTextClip(const QString &text)
{
    // The early return keeps a null text null.
    if (text.isNull())
        return {};
    static const QRegularExpression lineFeeds(QStringLiteral("\n+"));
    static const QRegularExpression blanks(QStringLiteral("[ \t]+"));
    QString cleaned = text;
    cleaned.replace(lineFeeds, QStringLiteral("\n"));
    cleaned.replace(blanks, QStringLiteral(" "));
    return cleaned.trimmed();
}
