// What the two conversion drivers (TWENMLConverter, TWHTMLCleaner) share: repairing the page with
// tidy, reading the repaired text with the event reader, handing each event to a tag-handler chain
// that writes the output, and keeping the reader's errors.
#pragma once

#include "webcontent/TWHTMLEventReader.h"
#include "webcontent/TWTagHandler.h"

#include <memory>

class TWMarkupDriver : public TWHTMLEventReaderDelegate
{
public:
    ~TWMarkupDriver() override;
    TWMarkupDriver(const TWMarkupDriver &) = delete;
    TWMarkupDriver &operator=(const TWMarkupDriver &) = delete;

    // The last error the reader reported; reading goes on after errors, and they never reach the
    // drivers' callers.
    const platform::Error &error() const { return m_error; }

    // The page repaired into XHTML without line wrapping, as UTF-8, or null bytes with tidy's error
    // (logged).
    static QByteArray repairedXHTML(const QString &html, platform::Error *error);

    void readerDidStartElement(TWHTMLEventReader &reader, const QString &name,
                               const QMap<QString, QString> &attributes) override;
    void readerDidEndElement(TWHTMLEventReader &reader, const QString &name) override;
    void readerFoundCharacters(TWHTMLEventReader &reader, const QString &text) override;
    void readerParseErrorOccurred(TWHTMLEventReader &reader, const platform::Error &error) override;

protected:
    TWMarkupDriver(const QByteArray &xhtmlUTF8, std::unique_ptr<TWTagHandler> handler);

    // Reads the whole input once. Real pages make the reader complain about every HTML5 element, so
    // the errors are logged as one line with their count.
    void read();

    // The name an element is written under: a figure and its caption are blocks, which neither
    // output has an element of their own for (ENML has no figure), so they become divisions.
    static const QString &writtenBlockName(const QString &name);

    TWTagHandler &handler() { return *m_handler; }
    QString &output() { return m_output; }
    const QString &output() const { return m_output; }

private:
    // Constant after construction.
    std::unique_ptr<TWTagHandler> m_handler;
    std::unique_ptr<TWHTMLEventReader> m_parser;

    // Changed while reading.
    QString m_output;
    platform::Error m_error;
    int m_errorCount = 0;
};
