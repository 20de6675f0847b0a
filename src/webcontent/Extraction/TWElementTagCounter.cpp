/*
 * Counts, for each given name, the case-insensitive matches of "<name" in the markup, and stores
 * the count under that name.
 */
#include "TWElementTagCounter.h"

#include <QRegularExpression>

TWElementTagCounter::TWElementTagCounter(const QString &xml, const QStringList &tags)
{
    for (const QString &tag : tags) {
        // The name goes into the pattern unescaped. A name given twice is counted again and
        // rewrites the same entry.
        const QRegularExpression expression(QLatin1Char('<') + tag,
                                            QRegularExpression::CaseInsensitiveOption);
        quint64 count = 0;
        QRegularExpressionMatchIterator it = expression.globalMatch(xml);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        m_counter.insert(tag, count);
    }
}

TWElementTagCounter::TWElementTagCounter(const TWXMLNode &element, const QStringList &tags)
    : TWElementTagCounter(element.xml(), tags)
{
}
