/*
 * Builds the object the session page is rendered from. It wraps each clip in a ClipDataObject in
 * the given order and reads the highlight from the session. The page's stylesheet and script
 * addresses come from PreviewViewTemplate resources.
 */
#include "Models/ClipSessionDataObject.h"

#include "Models/PreviewViewTemplate.h"

ClipSessionDataObject::Ptr ClipSessionDataObject::dataObjectWithSession(TWClipSession::Ptr session,
                                                                        const TWClip::List &items)
{
    // The object is filled directly, so with an empty items list it holds the session and no
    // clips.
    auto object = std::make_shared<ClipSessionDataObject>();
    object->m_session = std::move(session);
    object->m_clips.reserve(items.size());
    for (const TWClip::Ptr &clip : items)
        object->m_clips.append(ClipDataObject::dataObjectWithClip(clip));
    return object;
}

QString ClipSessionDataObject::highlight() const
{
    return m_session ? m_session->highlight() : QString();
}

QString ClipSessionDataObject::styleURLString()
{
    // The address is the one PreviewViewTemplate gives for the resource "preview" with the
    // extension "css"; the script uses "js".
    return PreviewViewTemplate::resourceURL(QStringLiteral("preview"), QStringLiteral("css")).toString();
}

QString ClipSessionDataObject::scriptURLString()
{
    return PreviewViewTemplate::resourceURL(QStringLiteral("preview"), QStringLiteral("js")).toString();
}
