// A collection cell whose content slides left under the pointer to uncover an action view beneath it
// (the session cell keeps its delete button there). A horizontal drag moves the content; when it
// ends further left than `threshold` the cell opens (the content rests at `endPosition`), otherwise
// it snaps back. A drag that starts mostly vertical is left to the list, which scrolls. A tap on the
// content of an open cell closes it. Opening and closing take 0.15 s, easing in, during which the
// cell lets the pointer through to the list. The action view is shown only while the content uncovers
// some of it (dragged, sliding or open): closed, its controls take no focus and no key.
//
// Only one cell is open at a time: a cell that opens posts
// TWSwipeRevealCollectionViewCellWillRevealNotification (object: the cell) on the default
// notification centre, and every other open cell closes when it hears it. Closing posts
// TWSwipeRevealCollectionViewCellWillUnrevealNotification. Both are posted on every call of
// setRevealed(), also when nothing changes.
//
// Main thread only.
#pragma once

#include "Views/TWCollectionViewCell.h"
#include "Views/TWGestureRecognizer.h"
#include "platform/NotificationCenter.h"

#include <QPointF>
#include <QPointer>

class QPropertyAnimation;

inline const QString TWSwipeRevealCollectionViewCellWillRevealNotification =
    QStringLiteral("TWSwipeRevealCollectionViewCellWillRevealNotification");
inline const QString TWSwipeRevealCollectionViewCellWillUnrevealNotification =
    QStringLiteral("TWSwipeRevealCollectionViewCellWillUnrevealNotification");

class TWSwipeRevealCollectionViewCell : public TWCollectionViewCell
{
    Q_OBJECT
    Q_PROPERTY(bool revealed READ isRevealed WRITE setRevealed NOTIFY revealedChanged)
public:
    // `endPosition` starts at -0.8 and `threshold` at 0.25 of the frame's width.
    explicit TWSwipeRevealCollectionViewCell(const QRect &frame, QWidget *parent = nullptr);
    ~TWSwipeRevealCollectionViewCell() override;

    // The list's own pan. The list then scrolls only once this cell's pan and tap have failed.
    TWPanGestureRecognizer *collectionViewGestureRecognizer() const
    {
        return m_collectionViewGestureRecognizer;
    }
    void setCollectionViewGestureRecognizer(TWPanGestureRecognizer *recognizer);

    // The action view under the content.
    QWidget *revealView() const { return m_revealView; }

    bool isRevealed() const { return m_revealed; }
    void setRevealed(bool revealed);
    void setRevealed(bool revealed, bool animated);

    // Points: how far left a drag must end to open the cell, and the content's x when open.
    qreal threshold() const { return m_threshold; }
    void setThreshold(qreal threshold) { m_threshold = threshold; }
    qreal endPosition() const { return m_endPosition; }
    void setEndPosition(qreal endPosition) { m_endPosition = endPosition; }

    TWPanGestureRecognizer *panGesture() const { return m_panGesture; }
    TWTapGestureRecognizer *tapContentGesture() const { return m_tapContentGesture; }
    // The content's origin when the current drag began.
    QPointF contentOrigin() const { return m_contentOrigin; }

    // Puts the content back over the whole cell.
    void resetContentViewFrame();

    // Closed again, silently (no notification).
    void prepareForReuse() override;

signals:
    void revealedChanged(bool revealed);

private:
    bool panShouldBegin() const;
    void handlePanGesture();
    void handleTapGesture();
    void cellWillRevealed(const platform::Notification &notification);
    void setInteractionEnabled(bool enabled);

    QPointer<TWPanGestureRecognizer> m_collectionViewGestureRecognizer;
    QWidget *m_revealView;
    TWPanGestureRecognizer *m_panGesture;
    TWTapGestureRecognizer *m_tapContentGesture;
    QPropertyAnimation *m_animation;
    platform::ObserverToken m_revealObserver;
    QPointF m_contentOrigin;
    qreal m_threshold;
    qreal m_endPosition;
    bool m_revealed = false;
};
