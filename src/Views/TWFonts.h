// Fonts by the face names the look is written in ("HelveticaNeue-Light", "AvenirNext-MediumItalic").
// The faces themselves are rarely installed on a Linux desktop, so each family comes with fallbacks
// that are: a metric-compatible clone first (Nimbus Sans for Helvetica, from fonts-urw-base35; URW
// Gothic for the geometric Avenir), then DejaVu Sans, which every Debian desktop has. A weight the
// fallback lacks (Nimbus Sans has no Light) is matched to its nearest face by fontconfig.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace TWFonts {

// The families tried, in order, for a family part of a face name ("HelveticaNeue").
QStringList familiesForName(const QString &familyName);

// The font of a face name "<Family>[-<Style>]" at `points` (logical pixels). Styles: Light,
// Medium, Bold, Italic and their combinations (MediumItalic, LightItalic, BoldItalic); no style is
// the regular face. An unknown family is asked for by its own name, then DejaVu Sans.
QFont fontWithName(const QString &faceName, int points);

// The same font at another size.
QFont fontWithSize(const QFont &font, int points);

} // namespace TWFonts
