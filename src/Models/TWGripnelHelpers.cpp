#include "Models/TWGripnelHelpers.h"

#include "Models/TWClip.h"
#include "webcontent/TWENMLHelper.h"

#include <QRegularExpression>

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
        static const QRegularExpression lineBreak(
            QStringLiteral("[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
        // Blank text counts as no text: the service refuses a note with an empty title.
        const QString title = TWENMLHelper::titleStringWithString(text.trimmed().section(lineBreak, 0, 0));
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
