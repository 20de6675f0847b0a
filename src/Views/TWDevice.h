// The device the screens are laid out for. The program runs as a phone or as a tablet ("pad"), chosen
// once at start (`--idiom=phone|pad`, see TWSettings); each idiom has its window size.
//
// Lengths in the screens are points, and a point is one logical (device-independent) pixel: Qt's
// widget geometry is in those units already, so a length in points is used as it stands. Fonts are
// sized in pixels for the same reason (see TWFonts).
#pragma once

#include "Models/TWSettings.h"

#include <QSize>

namespace TWDevice {

// The idiom of this run.
inline bool isPad()
{
    return TWSettings::deviceIsPad();
}

// The window of an idiom, in points: 320 x 568 for a phone, 768 x 1024 for a pad.
inline QSize screenSize(TWDeviceIdiom idiom)
{
    return idiom == TWDeviceIdiom::Pad ? QSize(768, 1024) : QSize(320, 568);
}

inline QSize screenSize()
{
    return screenSize(TWSettings::deviceIdiom());
}

} // namespace TWDevice
