/*
 * Converts between QColor and six-digit hex text, and builds the mode button. colorWithHexString
 * checks the length and every digit before making a colour; hexString formats whatever colour it
 * gets through its RGB form; modeButtonWithImageNamed wraps a bundle image in a TWTemplateButton.
 */
#include "Views/TWColorHelpers.h"

#include "Views/TWTemplateImage.h"

namespace {

// Gives 0-15 for a hexadecimal digit and -1 for any other character, which the caller treats as
// invalid.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

std::optional<QColor> colorWithHexString(const QString &hex)
{
    if (hex.size() != 6)
        return std::nullopt;
    int components[3];
    for (int i = 0; i < 3; ++i) {
        const int high = hexDigit(hex.at(2 * i));
        const int low = hexDigit(hex.at(2 * i + 1));
        if (high < 0 || low < 0)
            return std::nullopt;
        // The high digit comes first: for "1A0F00", pair 0 gives 1*16+10 = 26, then 0*16+15 = 15,
        // then 0.
        components[i] = high * 16 + low;
    }
    return QColor(components[0], components[1], components[2]);
}

QString hexString(const QColor &color)
{
    // The 8-bit components are the 16-bit ones cut to whole numbers, with no floating-point round
    // trip that could turn 136 into 135.
    const QColor rgb = color.toRgb();
    // toRgb comes first, so an HSV or CMYK colour still gives RGB components. Width 2 with '0'
    // padding turns 5 into "05", so the result is always six digits.
    return QStringLiteral("%1%2%3")
        .arg(rgb.red(), 2, 16, QLatin1Char('0'))
        .arg(rgb.green(), 2, 16, QLatin1Char('0'))
        .arg(rgb.blue(), 2, 16, QLatin1Char('0'));
}

QToolButton *modeButtonWithImageNamed(const QString &name, QWidget *parent)
{
    return new TWTemplateButton(TWTemplateImage::imageNamed(name), parent);
}
