/*
 * Answers the flow layout's geometry questions from the current mode and the idiom fixed at
 * construction; setMode emits modeChanged only on a real switch.
 */
#include "Views/ClipCollectionViewLayoutDelegate.h"

#include "Views/TWDevice.h"

ClipCollectionViewLayoutDelegate::ClipCollectionViewLayoutDelegate(QObject *parent)
    : ClipCollectionViewLayoutDelegate(deviceIsPad(), parent)
{
}

ClipCollectionViewLayoutDelegate::ClipCollectionViewLayoutDelegate(bool pad, QObject *parent)
    : QObject(parent), m_pad(pad)
{
}

bool ClipCollectionViewLayoutDelegate::deviceIsPad()
{
    return TWDevice::isPad();
}

void ClipCollectionViewLayoutDelegate::setMode(uint mode)
{
    // Setting the current mode again emits nothing.
    if (mode == m_mode)
        return;
    m_mode = mode;
    emit modeChanged(mode);
}

QSizeF ClipCollectionViewLayoutDelegate::sizeForItemAtIndexPath(qreal width, const platform::IndexPath &)
{
    // A width of 320 gives 304x100: the 16 is list mode's 8-point left and right insets.
    if (m_mode == List)
        return {width - 16, 100};
    return m_pad ? QSizeF(240, 240) : QSizeF(146, 146);
}

QMarginsF ClipCollectionViewLayoutDelegate::insetForSectionAtIndex(int)
{
    // QMarginsF is (left, top, right, bottom).
    if (m_mode == Tiles && m_pad)
        return {12, 16, 12, 16};
    return {8, 8, 8, 8};
}

QSizeF ClipCollectionViewLayoutDelegate::referenceSizeForHeaderInSection(qreal width, int)
{
    return {width, 20};
}
