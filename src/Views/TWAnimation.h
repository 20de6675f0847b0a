// The one switch for every animation of the screens. Tests turn animations off: every change then
// lands at its end state at once and no test waits for a transition. Main thread only.
#pragma once

namespace TWAnimation {

bool isEnabled();
void setEnabled(bool enabled);

// `milliseconds` while animations are on, else 0. Code that animates asks this and applies the end
// state directly when the answer is 0.
int duration(int milliseconds);

} // namespace TWAnimation
