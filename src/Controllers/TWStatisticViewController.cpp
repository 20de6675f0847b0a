/*
 * Builds the statistics screen once, in the constructor: loadView makes the container with the
 * circle, two grey captions, the white count label and the flat review button, and only then is
 * the stored sent-clip count written. Layout takes one path: the screen's own resize, its showing,
 * or a resize of the watched top-level window all go through interfaceOrientation to
 * layoutCircleWithOrientation, which picks the circle size and calls layoutSubviews to place every
 * other view around the circle. The alert presenter for the review button is made on the first
 * click unless one was set before.
 */
#include "Controllers/TWStatisticViewController.h"

#include "Controllers/TWSettingsHelper.h"
#include "Models/TWSettings.h"
#include "Views/TWAlertPresenter.h"
#include "Views/TWCircleView.h"
#include "Views/TWTheme.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>

namespace {

// A font carries either a pixel or a point size, and pixelSize() is not positive when it was set
// in points, so the size actually in use is scaled: pixel size 16 at 0.8 gives qRound(12.8) = 13,
// point size 12 at 0.8 gives 9.6.
QFont scaled(QFont font, double factor)
{
    if (font.pixelSize() > 0)
        font.setPixelSize(qRound(font.pixelSize() * factor));
    else
        font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

QLabel *makeLabel(QWidget *parent, const QString &text, const QColor &color, const QFont &font)
{
    // The 320 by 60 frame only holds until the first layoutSubviews, which sets every label's
    // frame.
    auto *label = new QLabel(parent);
    label->setGeometry(0, 0, 320, 60);
    // Plain text, so a translated caption is never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setText(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Formats alpha as a fraction from alphaF, so the main colour at half alpha gives "rgba(r, g, b,
// 0.5)".
QString rgba(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

} // namespace

TWStatisticViewController::TWStatisticViewController(const TWTheme &theme, TWSettings &settings,
                                                     QWidget *parent)
    : TWViewController(parent), m_theme(theme), m_settings(settings)
{
    // loadView must run first: setUsageCount writes into the count label, which is null until
    // loadView makes it.
    loadView();
    setUsageCount(qint64(m_settings.numberOfSentClip()));
}

TWStatisticViewController::TWStatisticViewController(QWidget *parent)
    : TWStatisticViewController(TWTheme::sharedTheme(), TWSettings::sharedSettings(), parent)
{
}

TWStatisticViewController::~TWStatisticViewController()
{
    // The QPointer is null once the window is gone, so the filter is only removed from a window
    // that still exists.
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

void TWStatisticViewController::loadView()
{
    // Without auto-fill the white Window colour would not be painted behind the views.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setTitle(tr("Statistics"));

    m_container = new QWidget(this);
    m_container->setGeometry(0, 0, 320, 480);

    // The 200 by 200 frame is replaced by the first layout with the size the window's shape calls
    // for.
    m_circleView = new TWCircleView(QRect(0, 0, 200, 200), m_container);
    m_circleView->setColor(m_theme.mainColor());

    const QFont captionFont = scaled(m_theme.textFont(), 0.8);
    m_topCaptionLabel = makeLabel(this, tr("You saved"), Qt::lightGray, captionFont);
    m_bottomCaptionLabel = makeLabel(this, tr("clips with Tarnwick"), Qt::lightGray, captionFont);
    // The count is the one label drawn over the circle; the circle's own background stays white.
    m_usageCountLabel = makeLabel(this, QStringLiteral("0"), Qt::white, scaled(m_theme.textFont(), 3));

    // The review button names the project's page, and is there only when one is set.
    const QUrl storePage = TWSettingsHelper::storePageUrl(m_settings);
    m_reviewButton = new QPushButton(tr("Review on %1").arg(TWSettingsHelper::storePageName(storePage)), this);
    // The button is always made, so layout never meets a null button; only its visibility depends
    // on a valid page URL.
    m_reviewButton->setVisible(storePage.isValid());
    m_reviewButton->setFont(m_theme.bigButtonFont());
    m_reviewButton->setFlat(true);
    m_reviewButton->setCursor(Qt::PointingHandCursor);
    QColor highlighted = m_theme.mainColor();
    // The pressed colour is the main colour at half alpha.
    highlighted.setAlphaF(0.5);
    m_reviewButton->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }"
                       "QPushButton:pressed { color: %2; }")
            .arg(rgba(m_theme.mainColor()), rgba(highlighted)));
    connect(m_reviewButton, &QPushButton::clicked, this, &TWStatisticViewController::openAppStore);

    // m_container is set by now, so this first layout is not skipped by the guard in
    // layoutSubviews.
    layoutCircleWithOrientation(interfaceOrientation());
}

void TWStatisticViewController::setUsageCount(qint64 count)
{
    m_usageCountLabel->setText(QString::number(count));
    // A longer number changes the label's size hint, so the label is centred on the circle again.
    layoutSubviews();
}

Qt::ScreenOrientation TWStatisticViewController::interfaceOrientation() const
{
    const QWidget *top = window();
    // window() is this screen itself when it has no parent; a square window counts as portrait.
    return top->width() > top->height() ? Qt::LandscapeOrientation : Qt::PortraitOrientation;
}

void TWStatisticViewController::layoutCircleWithOrientation(Qt::ScreenOrientation orientation)
{
    const bool landscape =
        orientation == Qt::LandscapeOrientation || orientation == Qt::InvertedLandscapeOrientation;
    m_circleSize = landscape ? kLandscapeCircleSize : kPortraitCircleSize;
    layoutSubviews();
}

// A presenter made here is owned by m_ownAlertPresenter and stays alive until the screen goes,
// even if setAlertPresenter later points elsewhere.
void TWStatisticViewController::openAppStore()
{
    if (!m_alertPresenter) {
        m_ownAlertPresenter = std::make_unique<TWMessageBoxAlertPresenter>();
        m_alertPresenter = m_ownAlertPresenter.get();
    }
    TWSettingsHelper::openAppStoreWithViewController(this, m_settings, *m_alertPresenter);
}

void TWStatisticViewController::layoutSubviews()
{
    // Returns early until loadView has made the container and its views.
    if (!m_container)
        return;
    const int width = this->width();
    const int height = this->height();
    m_container->setGeometry(0, 0, width, height);

    const int circleX = (width - m_circleSize) / 2;
    // The circle sits 20 above the middle: at 320 by 480 with size 180, circleX = 70 and circleY =
    // 240 - 20 - 90 = 130.
    const int circleY = height / 2 - 20 - m_circleSize / 2;
    m_circleView->setGeometry(circleX, circleY, m_circleSize, m_circleSize);
    // The labels are children of the screen, not of the container, so the circle's frame is mapped
    // into the screen's coordinates.
    const QRect circle(m_container->mapTo(this, QPoint(circleX, circleY)), QSize(m_circleSize, m_circleSize));

    const int captionHeight = m_topCaptionLabel->sizeHint().height();
    m_topCaptionLabel->setGeometry(0, circle.top() - 10 - captionHeight, width, captionHeight);
    // QRect::bottom() is top + height - 1, so + 1 is the first row below the circle; with the
    // circle at 130..309 the bottom caption starts at 320, and the top one ends 10 above 130.
    m_bottomCaptionLabel->setGeometry(0, circle.bottom() + 1 + 10, width, captionHeight);

    QRect count(QPoint(), m_usageCountLabel->sizeHint());
    count.moveCenter(circle.center());
    m_usageCountLabel->setGeometry(count);

    // The button keeps to the bottom, but never over the bottom caption.
    const int buttonTop = qMax(height - 10 - 40, m_bottomCaptionLabel->geometry().bottom() + 1);
    m_reviewButton->setGeometry(0, buttonTop, width, 40);
    // Raised above the container so the count is drawn over the circle.
    m_usageCountLabel->raise();
}

void TWStatisticViewController::resizeEvent(QResizeEvent *event)
{
    TWViewController::resizeEvent(event);
    // The screen's own size change can change the window's shape, so the circle size is chosen
    // again.
    layoutCircleWithOrientation(interfaceOrientation());
}

void TWStatisticViewController::showEvent(QShowEvent *event)
{
    TWViewController::showEvent(event);
    // The circle follows the window's shape, which may change without this screen changing size.
    if (window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        // A screen that is its own window already hears its resizes through resizeEvent, so no
        // filter is installed on it.
        if (m_watchedWindow != this)
            m_watchedWindow->installEventFilter(this);
        else
            m_watchedWindow = nullptr;
    }
    layoutCircleWithOrientation(interfaceOrientation());
}

bool TWStatisticViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Only resizes of the watched window relayout; the event is always passed on, never consumed.
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        layoutCircleWithOrientation(interfaceOrientation());
    return TWViewController::eventFilter(watched, event);
}
