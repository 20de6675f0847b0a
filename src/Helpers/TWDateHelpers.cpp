/*
 * Formats a date in one of three styles from its local time. It also hands out formatters cached
 * per thread, built with the default locale at first use.
 */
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
        // Compared with the current date on each call, so a formatter kept past midnight still
        // labels the days correctly.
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
        int year = 0;
        int month = 0;
        int dayOfMonth = 0;
        local.date().getDate(&year, &month, &dayOfMonth);
        // Digits by hand: a locale's own digits or calendar would break the ordering of the keys.
        // The session view asks for one key per stored session, so the usual years skip the three
        // QString::arg passes.
        if (year >= 1 && year <= 9999) {
            // Example: 2024-03-07 gives the digits 2,0,2,4,0,3,0,7 and the key "20240307".
            const int digits[8] = {year / 1000, year / 100 % 10, year / 10 % 10,  year % 10,
                                   month / 10,  month % 10,      dayOfMonth / 10, dayOfMonth % 10};
            QString key(8, Qt::Uninitialized);
            QChar *out = key.data();
            for (int digit : digits)
                *out++ = QLatin1Char(char('0' + digit));
            return key;
        }
        // Years outside 1..9999, which QDate can hold, take the general arg path, padded to at
        // least four digits.
        return QStringLiteral("%1%2%3")
            .arg(year, 4, 10, QLatin1Char('0'))
            .arg(month, 2, 10, QLatin1Char('0'))
            .arg(dayOfMonth, 2, 10, QLatin1Char('0'));
    }
    }
    // Reached only if m_style holds a value outside the enum.
    return {};
}

const TWDateFormatter &TWDateHelpers::cachedShortDateFormatter()
{
    // thread_local: each thread builds its own on its first call, so QLocale() is the default
    // locale of that moment, and a later change of the default never reaches it.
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
