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

    // The most of a clip's text a cell lays out: more than the widest cell's most lines hold even
    // in the narrowest glyphs, and a copied book costs the main thread no more than a paragraph.
    static constexpr qsizetype kMaximumShownLength = 8192;
    // `text` cut to that length (never inside a surrogate pair), an ellipsis marking the cut.
    static QString shownPrefix(const QString &text);

    // Whether `date` falls on the local calendar day of `now` (year, month and day).
    static bool isSameDay(const QDateTime &date, const QDateTime &now);
};
