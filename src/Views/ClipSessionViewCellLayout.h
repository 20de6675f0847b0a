// The session cell's geometry as pure functions of what the cell shows: how many lines the title and
// the text get, and where every part of the cell goes, in the list and the tile layouts.
//
// List (margin 12): the thumbnail sits in the top right corner (side S, 0 without one); title and text
// run from the left margin to 4 points before the thumbnail, or, without one, to the margin plus the
// badge's 20 points before the right edge; the title is one line, the text 4 lines under it (5 without
// a title); the 30 x 30 count sits on the vertical middle, centred on the thumbnail's left edge or in
// the badge's room.
//
// The text never reaches below the cell: lines that would are left out and the last one shown is
// elided.
//
// Tiles (margin 8): the thumbnail fills the tile above the separator; a nearly opaque panel at the
// top holds title and text (8 points below the text, 14 more with a badge); the badge straddles the
// panel's lower edge. The text gets 14 lines on a pad and 9 on a phone, half (rounded up) with a
// thumbnail, 1 fewer with thumbnail and badge and 2 fewer with a badge alone; a title takes 2 of them.
#pragma once

#include <QRectF>
#include <QSizeF>

#include <functional>

namespace ClipSessionViewCellLayout {

enum Mode : uint
{
    List = 0,
    Tiles = 1,
};

struct Content
{
    bool thumbnailShown = false;
    bool badgeShown = false;
    bool titleShown = false;
};

struct Lines
{
    // 0: no limit.
    int title = 0;
    int text = 0;
    friend bool operator==(const Lines &, const Lines &) = default;
};

Lines numberOfLines(uint mode, bool pad, const Content &content);

struct Input
{
    QSizeF cellSize;
    uint mode = List;
    bool pad = false;
    Content content;
    // The thumbnail's side in the list.
    qreal thumbnailSide = 100;
    // The badge picture's size.
    QSizeF badgeSize{30, 30};
    // Heights the title and the text need at a width, with the line counts above; the text's within
    // the height left to it (its last line elided when lines do not fit).
    std::function<qreal(qreal width)> titleHeight;
    std::function<qreal(qreal width, qreal maximumHeight)> textHeight;
};

struct Frames
{
    QRectF thumbnail;
    QRectF title;
    QRectF text;
    QRectF panel;
    QRectF countLabel;
    QRectF badge;
    QRectF separator;
    // The room the text has below its top: to the separator in the list (with a small margin), to
    // where the panel must end in tiles.
    qreal textMaximumHeight = 0;
};

Frames frames(const Input &input);

} // namespace ClipSessionViewCellLayout
