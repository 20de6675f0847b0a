/*
 * Makes the process's single theme and its light palette. The constructor fills every font and
 * colour once, from fixed face names and hex texts, with larger cell fonts on a pad. palette()
 * builds a full QPalette from the text, main and dark colours, and installApplicationPalette
 * applies it to the application and to tool tips. sharedTheme makes the process theme on its first
 * call, from the idiom TWSettings reports then.
 */
#include "Views/TWTheme.h"

#include "Views/TWColorHelpers.h"
#include "Views/TWFonts.h"

#include <QApplication>
#include <QToolTip>

namespace {

// The theme's colours are fixed, valid hex texts.
QColor themeColor(const char *hex)
{
    // The optional is dereferenced without a check, so every text passed here must be exactly six
    // hexadecimal digits.
    return *colorWithHexString(QString::fromLatin1(hex));
}

} // namespace

const TWTheme &TWTheme::sharedTheme()
{
    // A function-local static is made exactly once, also under concurrent first calls; it is never
    // destroyed before the program ends.
    static const TWTheme *theme = new TWTheme(TWSettings::deviceIdiom());
    return *theme;
}

TWTheme::TWTheme(TWDeviceIdiom idiom)
{
    // Only the two cell fonts depend on the idiom: 15 and 13 pixels on a pad, 13 and 12 on a
    // phone.
    const bool pad = idiom == TWDeviceIdiom::Pad;
    m_textFont = TWFonts::fontWithName(QStringLiteral("HelveticaNeue-Light"), 18);
    m_interfaceFont = TWFonts::fontWithName(QStringLiteral("HelveticaNeue"), 18);
    m_bigButtonFont = TWFonts::fontWithName(QStringLiteral("HelveticaNeue-Light"), 20);
    m_mainScreenTableCellTitleFont = TWFonts::fontWithName(QStringLiteral("HelveticaNeue"), pad ? 15 : 13);
    m_mainScreenTableCellFont = TWFonts::fontWithName(QStringLiteral("HelveticaNeue-Light"), pad ? 13 : 12);
    m_sectionHeaderFont = TWFonts::fontWithName(QStringLiteral("HelveticaNeue-Light"), 13);
    m_sectionHeaderBackgroundColor = themeColor("556677");
    // The one colour not read from a hex text.
    m_sectionHeaderTextColor = QColor(Qt::white);
    m_mainColor = themeColor("88CC55");
    m_darkColor = themeColor("55AA00");
    m_textColor = themeColor("000000");
    m_lightTextColor = themeColor("555555");
    m_backgroundColor = themeColor("EEEEEE");
    m_errorColor = themeColor("EE4444");
}

QPalette TWTheme::palette() const
{
    QPalette light;
    // The ground, base and disabled grey are used only by the palette and are not held in the
    // theme; backgroundColor is not used here.
    const QColor text(m_textColor), ground(0xef, 0xef, 0xf4), base(Qt::white), disabled(0x8e, 0x8e, 0x93);
    // All three groups get the same roles, so a window that loses focus keeps its colours. Only
    // the Disabled group swaps its text roles for the grey.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        light.setColor(group, QPalette::Window, ground);
        light.setColor(group, QPalette::WindowText, off ? disabled : text);
        light.setColor(group, QPalette::Base, base);
        light.setColor(group, QPalette::AlternateBase, ground);
        light.setColor(group, QPalette::Text, off ? disabled : text);
        // The placeholder is grey in every group, not only when disabled.
        light.setColor(group, QPalette::PlaceholderText, disabled);
        light.setColor(group, QPalette::Button, ground);
        light.setColor(group, QPalette::ButtonText, off ? disabled : text);
        light.setColor(group, QPalette::BrightText, Qt::white);
        light.setColor(group, QPalette::Light, Qt::white);
        light.setColor(group, QPalette::Midlight, QColor(0xe3, 0xe3, 0xe8));
        light.setColor(group, QPalette::Mid, QColor(0xb8, 0xb8, 0xbd));
        light.setColor(group, QPalette::Dark, QColor(0x9f, 0x9f, 0xa4));
        light.setColor(group, QPalette::Shadow, QColor(0x50, 0x50, 0x50));
        // Highlight carries the main colour as the tint that template images and keyboard marks
        // read.
        light.setColor(group, QPalette::Highlight, m_mainColor);
        light.setColor(group, QPalette::HighlightedText, Qt::white);
        light.setColor(group, QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc));
        light.setColor(group, QPalette::ToolTipText, text);
        // Visited and unvisited links look the same.
        light.setColor(group, QPalette::Link, m_darkColor);
        light.setColor(group, QPalette::LinkVisited, m_darkColor);
    }
    return light;
}

void TWTheme::installApplicationPalette()
{
    // Going through sharedTheme means that, if no theme exists yet, this call makes one with the
    // idiom TWSettings reports at that moment.
    const QPalette light = sharedTheme().palette();
    QApplication::setPalette(light);
    // Tool tips keep a palette of their own, so they are given it separately.
    QToolTip::setPalette(light);
}
