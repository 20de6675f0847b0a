// Template images: pictures whose colours are ignored and whose shape (alpha) is painted in the tint
// colour of the widget that shows them, so one icon follows the look of whatever holds it. The tint
// colour of a widget is its palette's Highlight, which the window sets to the theme's main colour and
// which children inherit, as a tint does.
//
// Bundle images live in the resource system under ":/images/".
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QToolButton>

class QWidget;

namespace TWTemplateImage {

// The bundle image ":/images/<name>"; a null image, with a warning logged, when there is none.
QImage imageNamed(const QString &name);

// `image`'s shape filled with `tint`.
QPixmap tinted(const QImage &image, const QColor &tint);

// The colour templates take in `widget`.
QColor tintColor(const QWidget *widget);

} // namespace TWTemplateImage

// A frameless tool button whose icon is a template image, tinted again whenever the button's palette
// changes.
class TWTemplateButton : public QToolButton
{
    Q_OBJECT
public:
    explicit TWTemplateButton(const QImage &image, QWidget *parent = nullptr);

    const QImage &templateImage() const { return m_image; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateIcon();

    QImage m_image;
};
