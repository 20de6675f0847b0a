/*
 * Turns face names into QFonts. fontWithName splits "Family-Style" at the first dash and asks
 * familiesForName for the ordered family list. It then reads an optional Italic suffix and one
 * weight from the style, and sets the size in pixels. fontWithSize only resizes a copy.
 */
#include "Views/TWFonts.h"

namespace TWFonts {

QStringList familiesForName(const QString &familyName)
{
    const QString fallback = QStringLiteral("DejaVu Sans");
    if (familyName == QLatin1String("HelveticaNeue"))
        return {QStringLiteral("Helvetica Neue"), QStringLiteral("Nimbus Sans"), fallback};
    if (familyName == QLatin1String("AvenirNext"))
        return {QStringLiteral("Avenir Next"), QStringLiteral("URW Gothic"), fallback};
    // Any other family is asked for exactly as written, with only the shared fallback behind it.
    return {familyName, fallback};
}

QFont fontWithName(const QString &faceName, int points)
{
    const qsizetype dash = faceName.indexOf(QLatin1Char('-'));
    const QString family = dash < 0 ? faceName : faceName.left(dash);
    QString style = dash < 0 ? QString() : faceName.mid(dash + 1);

    QFont font;
    font.setFamilies(familiesForName(family));
    // Italic is taken off first, so "LightItalic" leaves "Light" for the weight match. An unknown
    // style such as "Thin" falls through to Normal.
    if (style.endsWith(QLatin1String("Italic"))) {
        font.setItalic(true);
        style.chop(6);
    }
    if (style == QLatin1String("Light"))
        font.setWeight(QFont::Light);
    else if (style == QLatin1String("Medium"))
        font.setWeight(QFont::Medium);
    else if (style == QLatin1String("Bold"))
        font.setWeight(QFont::Bold);
    else
        font.setWeight(QFont::Normal);
    // A pixel size, because a point here is one logical pixel.
    font.setPixelSize(points);
    return font;
}

QFont fontWithSize(const QFont &font, int points)
{
    QFont sized(font);
    sized.setPixelSize(points);
    return sized;
}

} // namespace TWFonts
