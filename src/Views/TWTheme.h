// The look every screen reads by role: fonts and colours. One theme for the whole process, made on
// first use for the idiom of this run; the cell fonts are larger on a pad, everything else is the
// same on both. Nothing changes a theme after it is made, so any thread may read it.
#pragma once

#include "Models/TWSettings.h"

#include <QColor>
#include <QFont>
#include <QPalette>

class TWTheme
{
public:
    // The process's theme (for the idiom chosen at start), made once, also when first asked from
    // several threads at once.
    static const TWTheme &sharedTheme();

    // A theme for `idiom`; the screens use sharedTheme().
    explicit TWTheme(TWDeviceIdiom idiom);

    const QFont &textFont() const { return m_textFont; }
    const QFont &interfaceFont() const { return m_interfaceFont; }
    const QFont &bigButtonFont() const { return m_bigButtonFont; }
    const QFont &mainScreenTableCellTitleFont() const { return m_mainScreenTableCellTitleFont; }
    const QFont &mainScreenTableCellFont() const { return m_mainScreenTableCellFont; }
    const QColor &mainColor() const { return m_mainColor; }
    const QColor &darkColor() const { return m_darkColor; }
    const QColor &backgroundColor() const { return m_backgroundColor; }
    const QColor &textColor() const { return m_textColor; }
    const QColor &lightTextColor() const { return m_lightTextColor; }
    const QColor &errorColor() const { return m_errorColor; }
    const QFont &sectionHeaderFont() const { return m_sectionHeaderFont; }
    const QColor &sectionHeaderBackgroundColor() const { return m_sectionHeaderBackgroundColor; }
    const QColor &sectionHeaderTextColor() const { return m_sectionHeaderTextColor; }

    // The program's own light palette, every role of every group set: the screens paint light
    // grounds of their own (white rows, the page) and dark text on them, so a dark desktop palette
    // taken in part would put light text on them.
    QPalette palette() const;
    // Makes it the application's palette (and the tool tips'), over whatever the desktop's theme
    // gives, before the first screen is made. GUI thread.
    static void installApplicationPalette();

private:
    // constant after construction
    QFont m_textFont;
    QFont m_interfaceFont;
    QFont m_bigButtonFont;
    QFont m_mainScreenTableCellTitleFont;
    QFont m_mainScreenTableCellFont;
    QColor m_mainColor;
    QColor m_darkColor;
    QColor m_backgroundColor;
    QColor m_textColor;
    QColor m_lightTextColor;
    QColor m_errorColor;
    QFont m_sectionHeaderFont;
    QColor m_sectionHeaderBackgroundColor;
    QColor m_sectionHeaderTextColor;
};
