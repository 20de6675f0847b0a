/*
 * One file-local flag holds the animation switch; duration() returns zero while it is off.
 */
#include "Views/TWAnimation.h"

namespace TWAnimation {

namespace {
bool g_enabled = true;
}

bool isEnabled()
{
    return g_enabled;
}

void setEnabled(bool enabled)
{
    g_enabled = enabled;
}

int duration(int milliseconds)
{
    return g_enabled ? milliseconds : 0;
}

} // namespace TWAnimation
