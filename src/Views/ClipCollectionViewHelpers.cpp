#include "Views/ClipCollectionViewHelpers.h"

#include "Helpers/TWDateHelpers.h"
#include "Views/TWFonts.h"
#include "Views/TWTheme.h"

TWAttributedText ClipCollectionViewHelpers::attributedStringWithDate(const QDateTime &date,
                                                                     const QString &content)
{
    const TWTheme &theme = TWTheme::sharedTheme();
    QTextCharFormat body;
    body.setFont(theme.mainScreenTableCellFont());
    body.setForeground(theme.lightTextColor());
    if (!date.isValid())
        return {content, {{0, int(content.size()), body}}};

    const QString time = TWDateHelpers::cachedShortTimeFormatter().stringFromDate(date);
    QTextCharFormat prefix;
    prefix.setFont(TWFonts::fontWithName(QStringLiteral("AvenirNext-MediumItalic"),
                                         theme.mainScreenTableCellFont().pixelSize()));
    prefix.setForeground(theme.darkColor());
    const int contentStart = int(time.size()) + 1;
    return {time + QLatin1Char(' ') + content,
            {{0, int(time.size()), prefix}, {contentStart, int(content.size()), body}}};
}

QString ClipCollectionViewHelpers::shownPrefix(const QString &text)
{
    if (text.size() <= kMaximumShownLength)
        return text;
    qsizetype length = kMaximumShownLength;
    if (text.at(length - 1).isHighSurrogate())
        --length;
    // The label elides only what it has: a kept part that fits the cell (a long run of blanks, which
    // hang at a line's end, or of marks without width) would otherwise look like the whole text.
    return text.left(length) + QChar(0x2026);
}

bool ClipCollectionViewHelpers::isSameDay(const QDateTime &date, const QDateTime &now)
{
    return date.isValid() && date.toLocalTime().date() == now.toLocalTime().date();
}
