// The geometry of the clip collection: list or tiles, per idiom. The collection screen passes the
// flow layout's size, inset and header questions on to it, and watches `mode` (it changes when the
// user switches between list and tiles).
//
//                    list             tiles, pad     tiles, phone
//   item size        (width - 16)x100 240x240        146x146
//   section inset    8, 8, 8, 8       16, 12, 16, 12 8, 8, 8, 8      (top, left, bottom, right)
//   header           width x 20       the same       the same
//
// The spacing between items and rows is the flow layout's own 10 points.
#pragma once

#include "Views/TWCollectionViewDelegate.h"

#include <QObject>

class ClipCollectionViewLayoutDelegate : public QObject, public TWCollectionViewDelegateFlowLayout
{
    Q_OBJECT
    Q_PROPERTY(uint mode READ mode WRITE setMode NOTIFY modeChanged)
public:
    enum Mode : uint
    {
        List = 0,
        Tiles = 1,
    };

    // For the idiom of this run.
    explicit ClipCollectionViewLayoutDelegate(QObject *parent = nullptr);
    // For a given idiom (tests; a pad answers tile sizes of a pad).
    ClipCollectionViewLayoutDelegate(bool pad, QObject *parent = nullptr);

    static bool deviceIsPad();

    uint mode() const { return m_mode; }
    void setMode(uint mode);

    QSizeF sizeForItemAtIndexPath(qreal width, const platform::IndexPath &indexPath) override;
    QMarginsF insetForSectionAtIndex(int section) override;
    QSizeF referenceSizeForHeaderInSection(qreal width, int section) override;

signals:
    void modeChanged(uint mode);

private:
    const bool m_pad;
    uint m_mode = List;
};
