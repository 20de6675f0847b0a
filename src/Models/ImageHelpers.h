// Image sizes and the stored thumbnails of clips.
#pragma once

#include <QByteArray>
#include <QImage>

// Half the side, in pixels, of a stored clip thumbnail: 240 on a pad, 200 on a phone.
int ClipThumbnailHalfSide();
// The side, in points, of a session cell's thumbnail view: 120 on a pad, 100 on a phone.
int ClipSessionThumbnailSide();

class ImageHelpers
{
public:
    // The stored thumbnail of `image`: a square of twice ClipThumbnailHalfSide() pixels that the
    // image fills (the shorter edge fits, the centre of the longer one is kept), as JPEG at quality
    // 90. Transparent parts are laid on white, as a page shows them. Null for a null image.
    static QByteArray thumbnailDataWithImage(const QImage &image);
    // Only images larger than this on both edges get a thumbnail.
    static constexpr int kThumbnailMinimumEdge = 30;
};
