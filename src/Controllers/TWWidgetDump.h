// A test hook, off unless the environment names a file: programs that drive the window from outside
// (the whole-program test) read from it where each visible widget is on the screen, since the
// window's own parts cannot be found from another process otherwise.
#pragma once

class QObject;

namespace TWWidgetDump {

// With TARNWICK_TEST_WIDGET_DUMP set to a path, writes there (atomically, when it changed, a few
// times a second) a JSON list of the visible widgets of every window and the rows of visible item
// views: class, object and accessible name, text, tooltip, enabled, focus and the global rectangle;
// a window is marked "moving" while one of its widgets is being moved by an animation.
// Does nothing otherwise. The timer lives under `parent`.
void startIfRequested(QObject *parent);

} // namespace TWWidgetDump
