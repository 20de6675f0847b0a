#include "Helpers/TWDateHelpers.h"

#include <QCoreApplication>

TWDateFormatter::TWDateFormatter(Style style, QLocale locale) : m_style(style), m_locale(std::move(locale)) {}

QString TWDateFormatter::stringFromDate(const QDateTime &date) const
{
    if (!date.isValid())
        return {};
    const QDateTime local = date.toLocalTime();
    switch (m_style) {
    case Style::RelativeShortDate: {
        const QDate day = local.date();
        const QDate today = QDate::currentDate();
        if (day == today)
            return QCoreApplication::translate("TWDateHelpers", "Today");
        if (day == today.addDays(-1))
            return QCoreApplication::translate("TWDateHelpers", "Yesterday");
        return m_locale.toString(day, QLocale::ShortFormat);
    }
    case Style::ShortTime:
        return m_locale.toString(local.time(), QLocale::ShortFormat);
    case Style::DayKey: {
        const QDate day = local.date();
        // Digits by hand: a locale's own digits or calendar would break the ordering of the keys.
        return QStringLiteral("%1%2%3")
            .arg(day.year(), 4, 10, QLatin1Char('0'))
            .arg(day.month(), 2, 10, QLatin1Char('0'))
            .arg(day.day(), 2, 10, QLatin1Char('0'));
    }
    }
    return {};
}

const TWDateFormatter &TWDateHelpers::cachedShortDateFormatter()
{
    thread_local const TWDateFormatter formatter(TWDateFormatter::Style::RelativeShortDate, QLocale());
    return formatter;
}

const TWDateFormatter &TWDateHelpers::cachedShortTimeFormatter()
{
    thread_local const TWDateFormatter formatter(TWDateFormatter::Style::ShortTime, QLocale());
    return formatter;
}

const TWDateFormatter &TWDateHelpers::cachedNumericDateFormatter()
{
    thread_local const TWDateFormatter formatter(TWDateFormatter::Style::DayKey, QLocale());
    return formatter;
}
