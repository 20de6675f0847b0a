// A streaming reader of HTML over libxml2's HTML push parser: it reports element starts (with their
// attributes), element ends, text and parse errors to a delegate, and builds no tree. Consecutive
// character pieces are joined into one text, delivered just before the next element event.
// Comments and processing instructions are not reported, and the raw contents of "script" and
// "style" arrive as ordinary text.
#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>

class TWHTMLEventReader;

class TWHTMLEventReaderDelegate
{
public:
    virtual ~TWHTMLEventReaderDelegate() = default;

    // Names arrive in lower case; an attribute written without a value carries its own name.
    virtual void readerDidStartElement(TWHTMLEventReader &reader, const QString &name,
                                       const QMap<QString, QString> &attributes)
    {
        Q_UNUSED(reader) Q_UNUSED(name) Q_UNUSED(attributes)
    }
    virtual void readerDidEndElement(TWHTMLEventReader &reader, const QString &name)
    {
        Q_UNUSED(reader) Q_UNUSED(name)
    }
    virtual void readerFoundCharacters(TWHTMLEventReader &reader, const QString &text)
    {
        Q_UNUSED(reader) Q_UNUSED(text)
    }
    // Reading goes on after an error (the parser recovers).
    virtual void readerParseErrorOccurred(TWHTMLEventReader &reader, const platform::Error &error)
    {
        Q_UNUSED(reader) Q_UNUSED(error)
    }
};

class TWHTMLEventReader
{
public:
    // Error domain of libxml2's parse errors.
    static inline const QString TWHTMLQueryError = QStringLiteral("TWHTMLQueryError");

    // Null for empty input: there is nothing to read.
    static std::unique_ptr<TWHTMLEventReader> readerWithUTF8Data(const QByteArray &utf8,
                                                                 TWHTMLEventReaderDelegate *delegate);
    ~TWHTMLEventReader();
    TWHTMLEventReader(const TWHTMLEventReader &) = delete;
    TWHTMLEventReader &operator=(const TWHTMLEventReader &) = delete;

    // Reads the whole input synchronously, calling the delegate; a reader reads once.
    void parse();

private:
    TWHTMLEventReader(QByteArray utf8, TWHTMLEventReaderDelegate *delegate);

    struct Callbacks;
    friend struct Callbacks;

    void flushText();

    // Constant after construction.
    QByteArray m_data;
    TWHTMLEventReaderDelegate *m_delegate;

    // Changed while parsing.
    QByteArray m_pendingText;
    bool m_parsed = false;
};
