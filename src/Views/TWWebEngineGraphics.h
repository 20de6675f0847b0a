// How the web views draw. On a machine whose OpenGL is a software rasterizer (no GPU: a virtual
// machine, a remote or virtual X display) the engine's GPU path is the slowest way to draw: every
// frame goes through an emulated GL, and the first web view shown in a window turns the whole window
// into a GL surface (the native window is made again). There the views draw with the engine's own
// software compositor and a plain raster window instead, as they must where no OpenGL context can be
// made at all (the default scene graph cannot draw there). Machines with a real GPU keep the default.
#pragma once

#include <QByteArray>

namespace TWWebEngineGraphics {

// Decides once, before the first web engine object of the process is made; later calls do nothing.
// Every screen that makes a web profile, page or view calls it first. Main thread only. A backend the
// user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left alone.
void prepare();

// Whether an OpenGL renderer name (GL_RENDERER) is a software rasterizer.
bool isSoftwareRenderer(const QByteArray &renderer);

// The renderer name of the platform's OpenGL, read with a context of its own; empty without OpenGL.
QByteArray openGLRenderer();

} // namespace TWWebEngineGraphics
