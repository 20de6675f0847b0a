// Screenshots of the screen tests: each test area defines TARNWICK_SCREENSHOT_DIR, its folder in the
// build tree.
#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

namespace testsupport {

// Saves what `widget` shows as "<name>.png" in the test area's screenshot folder; answers the path.
inline QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = QStringLiteral(TARNWICK_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    widget->grab().save(path);
    return path;
}

} // namespace testsupport
