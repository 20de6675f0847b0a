// Turns the images of a note into references to the note's resources: an image whose address the
// media info knows becomes a self-closed "en-media" element carrying the resource's hash and type;
// an unknown image keeps an absolute source when the page's address is known, and is dropped
// otherwise.
#pragma once

#include "webcontent/TWVoidElementTagHandler.h"

class TWImgTagHandler : public TWVoidElementTagHandler
{
public:
    explicit TWImgTagHandler(const QVariantMap &options = {});

    const QVariantMap &mediaInfo() const { return m_mediaInfo; }
    QString baseUrl() const { return m_baseUrl; }
    bool aborted() const { return m_aborted; }
    bool keepImgTag() const { return m_keepImgTag; }

    bool canHandleTag(const QString &tag) override;
    void beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output) override;
    void endTag(const QString &tag, QString &output) override;

private:
    // Constant after construction.
    QVariantMap m_mediaInfo;
    QString m_baseUrl;

    // Per element.
    bool m_aborted = false;
    bool m_keepImgTag = false;
};
