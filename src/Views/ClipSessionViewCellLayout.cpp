/*
 * Computes line counts and frames as pure functions of their inputs, touching no widget except
 * through the two height callbacks, so the numbers can be checked without a cell. numberOfLines
 * and frames are independent; the caller applies the counts to the labels first so the callbacks
 * measure with them.
 */
#include "Views/ClipSessionViewCellLayout.h"

#include <algorithm>

namespace ClipSessionViewCellLayout {

namespace {

constexpr qreal kListMargin = 12;
constexpr qreal kTileMargin = 8;
constexpr qreal kBadgeRoom = 20;
constexpr qreal kGap = 4;

QRectF centredAt(QPointF centre, QSizeF size)
{
    return {centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()};
}

// A missing callback counts as zero height; the text height is also clamped to its room, so the
// text frame never passes it.
qreal heightOf(const std::function<qreal(qreal)> &height, qreal width)
{
    return height ? height(width) : 0;
}

qreal textHeightOf(const std::function<qreal(qreal, qreal)> &height, qreal width, qreal maximumHeight)
{
    return height ? std::min(height(width, maximumHeight), maximumHeight) : 0;
}

} // namespace

// Example: tiles on a phone with thumbnail, badge and title give 9, then 5, then 4, so {2, 2}. A
// pad tile with a badge only gives 14 − 2 = 12, so {0, 12}, where 0 means no limit. The list gives
// {1, 4} with a title and {1, 5} without.
Lines numberOfLines(uint mode, bool pad, const Content &content)
{
    if (mode != Tiles)
        return {1, content.titleShown ? 4 : 5};
    int lines = pad ? 14 : 9;
    if (content.thumbnailShown)
        lines = (lines + 1) / 2;
    if (content.badgeShown)
        lines -= content.thumbnailShown ? 1 : 2;
    if (content.titleShown)
        return {2, lines - 2};
    return {0, lines};
}

Frames frames(const Input &input)
{
    const qreal width = input.cellSize.width();
    const qreal height = input.cellSize.height();
    const Content &content = input.content;
    Frames result;
    result.separator = {0, height - 1, width, 1};

    // Example: width 320, side 100: the thumbnail starts at 220, text runs to 216 and is 204 wide.
    // With no thumbnail but a badge: right = 320 − 32 = 288, width 276, and the count is centred
    // at x = 298.
    if (input.mode != Tiles) {
        const qreal side = content.thumbnailShown ? input.thumbnailSide : 0;
        const qreal badgeRoom = content.badgeShown ? kBadgeRoom : 0;
        const qreal thumbnailLeft = width - side;
        result.thumbnail = {thumbnailLeft, 0, side, side};
        const qreal right =
            content.thumbnailShown ? thumbnailLeft - kGap : thumbnailLeft - (kListMargin + badgeRoom);
        const qreal textWidth = std::max<qreal>(0, right - kListMargin);
        const qreal titleHeight = content.titleShown ? heightOf(input.titleHeight, textWidth) : 0;
        result.title = {kListMargin, kListMargin, textWidth, titleHeight};
        const qreal textTop = result.title.bottom() + (content.titleShown ? kGap : 0);
        // Keeps half the margin, 6 points, between the text and the cell's bottom.
        result.textMaximumHeight = std::max<qreal>(0, height - kListMargin / 2 - textTop);
        result.text = {kListMargin, textTop, textWidth,
                       textHeightOf(input.textHeight, textWidth, result.textMaximumHeight)};
        // The panel only backs the texts of a tile.
        result.panel = {};
        const qreal countX =
            content.thumbnailShown ? thumbnailLeft : thumbnailLeft - (kListMargin + badgeRoom / 2);
        result.countLabel = centredAt({countX, height / 2}, {30, 30});
        result.badge = centredAt(result.countLabel.center(), input.badgeSize);
        return result;
    }

    result.thumbnail = {0, 0, width, std::max<qreal>(0, height - 1)};
    const qreal textWidth = std::max<qreal>(0, width - 2 * kTileMargin);
    const qreal titleHeight = content.titleShown ? heightOf(input.titleHeight, textWidth) : 0;
    result.title = {kTileMargin, kTileMargin, textWidth, titleHeight};
    const qreal badgeRoom = content.badgeShown ? 14 : 0;
    result.textMaximumHeight =
        std::max<qreal>(0, height - 1 - kTileMargin - badgeRoom - result.title.bottom());
    result.text = {kTileMargin, result.title.bottom(), textWidth,
                   textHeightOf(input.textHeight, textWidth, result.textMaximumHeight)};
    // The panel ends 8 points under the text, plus 14 with a badge.
    result.panel = {0, 0, width, result.text.bottom() + kTileMargin + badgeRoom};
    // With a badge but no thumbnail, the count moves 4 points up from the panel's edge.
    const qreal countY = result.panel.bottom() - (!content.thumbnailShown && content.badgeShown ? 4 : 0);
    result.countLabel = centredAt({result.panel.center().x(), countY}, {14, 14});
    result.badge = centredAt(result.countLabel.center(), input.badgeSize);
    return result;
}

} // namespace ClipSessionViewCellLayout
