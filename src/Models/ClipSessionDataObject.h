// What the session page template is rendered against: the session, its clips (in the order given)
// and the addresses of the page's style sheet and script.
#pragma once

#include "Models/ClipDataObject.h"
#include "Models/TWClipSession.h"

#include <QList>
#include <QString>

#include <memory>

class ClipSessionDataObject
{
public:
    using Ptr = std::shared_ptr<ClipSessionDataObject>;

    // One ClipDataObject per clip, in the order of `items`.
    static Ptr dataObjectWithSession(TWClipSession::Ptr session, const TWClip::List &items);

    const QList<ClipDataObject::Ptr> &clips() const { return m_clips; }
    void setClips(QList<ClipDataObject::Ptr> clips) { m_clips = std::move(clips); }
    const TWClipSession::Ptr &session() const { return m_session; }
    void setSession(TWClipSession::Ptr session) { m_session = std::move(session); }

    // The session's saved highlight export; empty without a session.
    QString highlight() const;
    // "qrc:/preview/preview.css" and "qrc:/preview/preview.js": the page's own style sheet and
    // script, compiled into the program.
    static QString styleURLString();
    static QString scriptURLString();

private:
    QList<ClipDataObject::Ptr> m_clips;
    TWClipSession::Ptr m_session;
};
