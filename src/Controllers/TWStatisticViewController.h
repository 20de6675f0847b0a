// How many sessions the program has sent as notes so far: the number in white in a circle of the
// theme's main colour between "You saved" and "clips with Tarnwick", and a button under it that opens
// the project's review page. Pushed by the settings screen. The count is read once, when the screen
// is made; it reports no page view and observes nothing.
//
// The circle is 180 points across, or 120 while the window is wider than high (the desktop's
// landscape), and changes as soon as the window's shape does.
#pragma once

#include "Controllers/TWViewController.h"

#include <QPointer>

#include <Qt>
#include <memory>

class QLabel;
class QPushButton;
class TWAlertPresenter;
class TWCircleView;
class TWSettings;
class TWTheme;

class TWStatisticViewController : public TWViewController
{
    Q_OBJECT
public:
    static constexpr int kPortraitCircleSize = 180;
    static constexpr int kLandscapeCircleSize = 120;

    // `theme` and `settings` must outlive the screen.
    TWStatisticViewController(const TWTheme &theme, TWSettings &settings, QWidget *parent = nullptr);
    // The shared theme and settings.
    explicit TWStatisticViewController(QWidget *parent = nullptr);
    ~TWStatisticViewController() override;

    const TWTheme &theme() const { return m_theme; }
    TWSettings &settings() const { return m_settings; }

    QWidget *container() const { return m_container; }
    QLabel *topCaptionLabel() const { return m_topCaptionLabel; }
    QLabel *bottomCaptionLabel() const { return m_bottomCaptionLabel; }
    QLabel *usageCountLabel() const { return m_usageCountLabel; }
    TWCircleView *circleView() const { return m_circleView; }
    QPushButton *reviewButton() const { return m_reviewButton; }

    // Where the store-page failure alert is shown; the program's message boxes unless set.
    void setAlertPresenter(TWAlertPresenter *presenter) { m_alertPresenter = presenter; }

    void setUsageCount(qint64 count);
    // Sizes the circle for `orientation`: 120 in either landscape, 180 otherwise.
    void layoutCircleWithOrientation(Qt::ScreenOrientation orientation);
    // The orientation of the window the screen is in (landscape when wider than high).
    Qt::ScreenOrientation interfaceOrientation() const;

    // The review button's action.
    void openAppStore();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadView();
    void layoutSubviews();

    const TWTheme &m_theme;
    TWSettings &m_settings;
    TWAlertPresenter *m_alertPresenter = nullptr;
    std::unique_ptr<TWAlertPresenter> m_ownAlertPresenter;

    QWidget *m_container = nullptr;
    TWCircleView *m_circleView = nullptr;
    QLabel *m_topCaptionLabel = nullptr;
    QLabel *m_bottomCaptionLabel = nullptr;
    QLabel *m_usageCountLabel = nullptr;
    QPushButton *m_reviewButton = nullptr;
    int m_circleSize = kPortraitCircleSize;
    QPointer<QWidget> m_watchedWindow;
};
