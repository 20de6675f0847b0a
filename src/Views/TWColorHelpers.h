// Colours written as six hexadecimal digits ("88CC55"), and the mode button: small helpers on Qt's
// own types that the screens share.
#pragma once

#include <QColor>
#include <QString>

#include <optional>

class QToolButton;
class QWidget;

// An opaque colour from exactly six hexadecimal digits (red, green, blue; either case); none for any
// other length or for any character outside 0-9, a-f and A-F.
std::optional<QColor> colorWithHexString(const QString &hex);

// Six lower-case hexadecimal digits of the colour's red, green and blue (alpha is left out).
QString hexString(const QColor &color);

// A frameless button showing the bundle image ":/images/<name>" as a template, drawn in the
// button's tint colour (see TWTemplateImage).
QToolButton *modeButtonWithImageNamed(const QString &name, QWidget *parent = nullptr);
