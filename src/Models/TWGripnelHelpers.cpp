#include "Models/TWGripnelHelpers.h"

#include "Models/TWClip.h"
#include "webcontent/TWENMLHelper.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// The first line after the leading white space, as much of it as a title can keep: the title takes
// the first 255 units of that line (one more tells whether the cut splits a surrogate pair), so a
// copied book's first line is looked at, not the book.
QString firstLineStart(const QString &text)
{
    constexpr qsizetype kTitleScanLength = 256;
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    qsizetype end = start;
    const qsizetype limit = std::min(text.size(), start + kTitleScanLength);
    for (; end < limit; ++end) {
        const char16_t unit = text.at(end).unicode();
        if (unit == u'\n' || unit == u'\v' || unit == u'\f' || unit == u'\r' || unit == 0x0085 ||
            unit == 0x2028 || unit == 0x2029)
            break;
    }
    return text.isNull() ? QString() : text.mid(start, end - start);
}

} // namespace

QString TWGripnelHelpers::titleWithClip(const QString &kind, const QString &url, const QString &text)
{
    if (kind == QLatin1String("web")) {
        // The host part stops before a path, a query or a fragment, and leaves out any user name
        // and password written into the address, which must never end up in a note title.
        static const QRegularExpression address(QStringLiteral("^https?://(?:[^/?#]*@)?(www\\.)?([^/?#]+)"));
        const QRegularExpressionMatch match = address.match(url);
        if (match.hasMatch())
            return TWENMLHelper::titleStringWithString(
                QStringLiteral("Web Clip at %1").arg(match.captured(2)));
        return QStringLiteral("Web Clip");
    }
    if (kind == QLatin1String("text")) {
        // Blank text counts as no text: the service refuses a note with an empty title.
        const QString title = TWENMLHelper::titleStringWithString(firstLineStart(text));
        if (!title.isEmpty())
            return title;
    }
    if (kind == QLatin1String("image"))
        return QStringLiteral("Image Clip");
    return QStringLiteral("Clip");
}

QString TWGripnelHelpers::titleWithClip(const TWClip &clip)
{
    return titleWithClip(clip.kind(), clip.url(), clip.text());
}
