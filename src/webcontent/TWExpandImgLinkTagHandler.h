// Writes images self-closed with their source made absolute against the page's address, for the
// clean XHTML of web clips.
#pragma once

#include "webcontent/TWVoidElementTagHandler.h"

class TWExpandImgLinkTagHandler : public TWVoidElementTagHandler
{
public:
    explicit TWExpandImgLinkTagHandler(const QVariantMap &options = {});

    QString baseUrl() const { return m_baseUrl; }

    bool canHandleTag(const QString &tag) override;
    void beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output) override;

private:
    QString m_baseUrl;
};
