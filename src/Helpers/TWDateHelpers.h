// Date texts of the screens and the day key that groups the sessions view. Each thread gets its own
// formatters, made on first use with the locale current at that moment and kept for the thread's
// life, so no lock is taken on the paths that format a date per row.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

class TWDateFormatter
{
public:
    enum class Style
    {
        // The locale's short date, with "Today" and "Yesterday" for those two days.
        RelativeShortDate,
        // The locale's short time of day.
        ShortTime,
        // Year, month and day of the local calendar date as eight digits ("20241230"), so that day
        // keys sort by date when compared as text.
        DayKey,
    };

    TWDateFormatter(Style style, QLocale locale);

    Style style() const { return m_style; }
    const QLocale &locale() const { return m_locale; }

    // The text of `date` in local time; empty for an invalid date.
    QString stringFromDate(const QDateTime &date) const;

private:
    Style m_style;
    QLocale m_locale;
};

class TWDateHelpers
{
public:
    static const TWDateFormatter &cachedShortDateFormatter();
    static const TWDateFormatter &cachedShortTimeFormatter();
    static const TWDateFormatter &cachedNumericDateFormatter();
};
