// One clip session in the collection screen: its title, the first clip's text (with the time for a
// session of today), the first clip's thumbnail, a badge with the number of clips from 2 on, and a
// one-point line along the bottom edge that shows a send running and turns red when it failed. Two
// layouts, list and tiles (ClipSessionViewCellLayout); the cell follows the screen's mode
// notification. A leftward swipe uncovers a red delete button, whose press posts
// ClipSessionViewCellDeletedNotification with the cell.
//
// The send line follows `status` (0 none, 1 sending, 2 failed), set on every fill and by the note
// operation's notifications for the cell's own session. Those may come from the send queue's
// thread; the cell carries them to the main thread before it looks at them.
#pragma once

#include "Views/ClipCollectionNotifications.h"
#include "Views/ClipSessionViewCellLayout.h"
#include "controls/TWPlaceboActivityIndicatorView.h"
#include "controls/TWSwipeRevealCollectionViewCell.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <QImage>
#include <QPointer>

class QLabel;
class QPushButton;
class TWAttributedLabel;
class TWTheme;

inline const QString ClipSessionViewCellID = QStringLiteral("ClipSessionViewCellID");

class ClipSessionViewCell : public TWSwipeRevealCollectionViewCell
{
    Q_OBJECT
public:
    enum Status : uint
    {
        StatusNone = 0,
        StatusSending = 1,
        StatusFailed = 2,
    };
    static constexpr qreal kDeleteButtonWidth = 75;
    static constexpr double kSendLineExpectedTime = 3.0;

    explicit ClipSessionViewCell(const QRect &frame, QWidget *parent = nullptr);
    ~ClipSessionViewCell() override;

    QWidget *cellBackgroundView() const { return m_cellBackgroundView; }
    TWAttributedLabel *textView() const { return m_textView; }
    TWAttributedLabel *titleView() const { return m_titleView; }
    QLabel *thumbnailView() const { return m_thumbnailView; }
    // The picture the thumbnail view shows (null when none).
    QImage thumbnail() const;
    QPushButton *deleteButton() const { return m_deleteButton; }
    QLabel *countLabel() const { return m_countLabel; }
    QLabel *countBackground() const { return m_countBackground; }
    QWidget *shadowView() const { return m_shadowView; }
    // The current send line, or null.
    TWPlaceboActivityIndicatorView *activityView() const { return m_activityView; }

    uint status() const { return m_status; }
    // Every set moves the send line (statusDidChange), also to the same value.
    void setStatus(uint status);
    uint mode() const { return m_mode; }
    // A different mode switches backgrounds and line counts; the frames follow with reconfigureConstraints().
    void setMode(uint mode);
    const QString &sessionKey() const { return m_sessionKey; }

    // Fills the cell. `date` is the session's creation date; the time prefix shows when it is today.
    void configureWithTitle(const QString &title, const QString &text, const QDateTime &date,
                            const QImage &thumbnail, uint numberOfClip, uint mode, const QString &sessionKey,
                            uint status);

    // Shows the first clip's text (with the time prefix of the date last filled) and thumbnail, which
    // the screen reads off the main thread and delivers after the fill.
    void setFirstClip(const QString &text, const QImage &thumbnail);

    void refreshNumberOfLinesWithMode(uint mode);
    // Places every part for the current mode and content.
    void reconfigureConstraints();
    // The parts' frames for the current size, mode and content.
    ClipSessionViewCellLayout::Frames layoutFrames() const;

    void createActivityView();
    // Draws the line again at the cell's width, keeping its progress (after a rotation or mode switch).
    void resetActivityView();

    void prepareForReuse() override;

    // Today as the cell sees it (tests move it).
    static void setNowForTesting(std::function<QDateTime()> now);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setup();
    void setupNotifications();
    void statusDidChange();
    void layoutRevealView();
    void modeDidChange(uint mode);
    void sessionStateDidChange(const QString &name, const QString &sessionKey);
    void deletePressed();
    void startLine(double progress, const QColor &color);
    void showFirstClip(const QString &text, const QImage &thumbnail);
    ClipSessionViewCellLayout::Content content() const;

    const TWTheme &m_theme;
    QWidget *m_cellBackgroundView;
    TWAttributedLabel *m_textView;
    TWAttributedLabel *m_titleView;
    QLabel *m_thumbnailView;
    QPushButton *m_deleteButton;
    QLabel *m_countLabel;
    QLabel *m_countBackground;
    QWidget *m_shadowView;
    QPointer<TWPlaceboActivityIndicatorView> m_activityView;
    uint m_status = StatusNone;
    uint m_mode = ClipSessionViewCellLayout::List;
    QString m_sessionKey;
    QDateTime m_date;
    std::vector<platform::ObserverToken> m_observers;
};
