// What the program's own widgets tell a screen reader (through Qt's accessibility bridge, AT-SPI on the
// desktop) beyond their names: the role of the widgets Qt knows only as plain widgets (a settings row
// is a button, the sessions a list of items), and a window's tree that leaves out what a presented
// screen covers, since the covered screens stay shown underneath.
#pragma once

namespace TWAccessibility {

// Puts the program's accessibility factory in place, once; every screen asks for it as it is made.
void install();

} // namespace TWAccessibility
