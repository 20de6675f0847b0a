// Texts of the session cell: the first clip's text, with the time of day before it for the sessions
// made today.
#pragma once

#include "Views/TWAttributedLabel.h"

#include <QDateTime>

class ClipCollectionViewHelpers
{
public:
    ClipCollectionViewHelpers() = delete;

    // Without a date: the text (none counts as empty) in the cell font and the light text colour.
    // With one: its short time in "AvenirNext-MediumItalic" at the cell font's size and the dark
    // colour, a space, then the text as before.
    static TWAttributedText attributedStringWithDate(const QDateTime &date, const QString &content);

    // Whether `date` falls on the local calendar day of `now` (year, month and day).
    static bool isSameDay(const QDateTime &date, const QDateTime &now);
};
