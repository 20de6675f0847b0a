// Turns a fetched or copied web page into the clean XHTML stored with a web clip: the page is
// repaired with tidy, read as events and written through the HTML-cleaning handler chain (links and
// images made absolute, void elements self-closed, presentational attributes dropped).
#pragma once

#include "webcontent/TWHTMLEventReader.h"
#include "webcontent/TWTagHandler.h"

#include <memory>

class TWHTMLCleaner : public TWHTMLEventReaderDelegate
{
public:
    // The clean XHTML of `html`, or a null text with tidy's error when tidy cannot repair it.
    // `diagnostics` is never written.
    static QString xhtmlWithHtml(const QString &html, const QString &baseUrl, QString *diagnostics = nullptr,
                                 platform::Error *error = nullptr);

    // One cleaning of already repaired text.
    explicit TWHTMLCleaner(const QString &xhtml, const QString &baseUrl = QString());
    ~TWHTMLCleaner() override;
    TWHTMLCleaner(const TWHTMLCleaner &) = delete;
    TWHTMLCleaner &operator=(const TWHTMLCleaner &) = delete;

    void clean();
    QString cleanedHtml() const { return m_cleanedHtml; }
    const platform::Error &error() const { return m_error; }

    void readerDidStartElement(TWHTMLEventReader &reader, const QString &name,
                               const QMap<QString, QString> &attributes) override;
    void readerDidEndElement(TWHTMLEventReader &reader, const QString &name) override;
    void readerFoundCharacters(TWHTMLEventReader &reader, const QString &text) override;
    void readerParseErrorOccurred(TWHTMLEventReader &reader, const platform::Error &error) override;

private:
    // Constant after construction.
    QString m_xhtml;
    QString m_baseUrl;
    std::unique_ptr<TWHTMLEventReader> m_parser;
    std::unique_ptr<TWTagHandler> m_handler;

    // Changed while cleaning.
    QString m_cleanedHtml;
    platform::Error m_error;
    int m_errorCount = 0;
};
