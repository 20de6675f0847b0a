#include "Views/TWTheme.h"

#include "Views/TWColorHelpers.h"
#include "Views/TWFonts.h"

namespace {

// The theme's colours are fixed, valid hex texts.
QColor themeColor(const char *hex)
{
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
    const bool pad = idiom == TWDeviceIdiom::Pad;
    m_textFont = TWFonts::fontWithName(QStringLiteral("HelveticaNeue-Light"), 18);
    m_interfaceFont = TWFonts::fontWithName(QStringLiteral("HelveticaNeue"), 18);
    m_bigButtonFont = TWFonts::fontWithName(QStringLiteral("HelveticaNeue-Light"), 20);
    m_mainScreenTableCellTitleFont = TWFonts::fontWithName(QStringLiteral("HelveticaNeue"), pad ? 15 : 13);
    m_mainScreenTableCellFont = TWFonts::fontWithName(QStringLiteral("HelveticaNeue-Light"), pad ? 13 : 12);
    m_sectionHeaderFont = TWFonts::fontWithName(QStringLiteral("HelveticaNeue-Light"), 13);
    m_sectionHeaderBackgroundColor = themeColor("556677");
    m_sectionHeaderTextColor = QColor(Qt::white);
    m_mainColor = themeColor("88CC55");
    m_darkColor = themeColor("55AA00");
    m_textColor = themeColor("000000");
    m_lightTextColor = themeColor("555555");
    m_backgroundColor = themeColor("EEEEEE");
    m_errorColor = themeColor("EE4444");
}
