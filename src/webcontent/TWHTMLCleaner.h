// Turns a fetched or copied web page into the clean XHTML stored with a web clip: the page is
// repaired with tidy, read as events and written through the HTML-cleaning handler chain (links and
// images made absolute, void elements self-closed, presentational attributes dropped).
#pragma once

#include "webcontent/TWMarkupDriver.h"

class TWHTMLCleaner : public TWMarkupDriver
{
public:
    // The clean XHTML of `html`, or a null text with tidy's error when tidy cannot repair it.
    // `diagnostics` is never written.
    static QString xhtmlWithHtml(const QString &html, const QString &baseUrl, QString *diagnostics = nullptr,
                                 platform::Error *error = nullptr);

    // One cleaning of already repaired text.
    explicit TWHTMLCleaner(const QString &xhtml, const QString &baseUrl = QString());

    void clean() { read(); }
    QString cleanedHtml() const { return output(); }
    QString baseUrl() const { return m_baseUrl; }

private:
    TWHTMLCleaner(const QByteArray &xhtmlUTF8, const QString &baseUrl);

    QString m_baseUrl;
};
