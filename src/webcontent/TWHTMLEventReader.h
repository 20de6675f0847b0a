// A streaming reader of HTML over libxml2's HTML push parser: it reports element starts (with their
// attributes), element ends, text and parse errors to a delegate, and builds no tree. Consecutive
// character pieces are joined into one text, delivered just before the next event (to a delegate,
// a run beyond 256 KB in pieces of at most that, cut between characters). Comments and
// processing instructions are not reported to delegates, and the raw contents of "script" and
// "style" arrive as ordinary text.
//
// Whatever the input, the events are balanced: an element still open when reading ends gets its
// end event then (after the text inside it). The input is read through TWMarkupLimits::boundedHTML(),
// so no character XML forbids reaches the delegate. libxml2 is never let nest deeper than
// TWMarkupLimits::kMaxDepth: at that depth the rest of the input is read by a fresh parser, whose
// elements the delegate sees inside the ones still open (they close when reading ends), so a page
// nested that deep keeps its text but not the structure below that point. What follows "</html>"
// is read the same way, since libxml2's push parser would drop it. As in a browser, body and html
// end only when reading ends: what follows their end tags (another whole document too) arrives
// inside them, and a later html, head or body is not reported again (nor the title in such a head,
// which a browser does not show).
#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>
#include <vector>

class TWHTMLEventReader;

class TWHTMLEventReaderDelegate
{
public:
    virtual ~TWHTMLEventReaderDelegate() = default;

    // Names arrive in lower case; an attribute written without a value carries its own name.
    virtual void readerDidStartElement(TWHTMLEventReader &reader, const QString &name,
                                       const QMap<QString, QString> &attributes)
    {
        Q_UNUSED(reader)
        Q_UNUSED(name)
        Q_UNUSED(attributes)
    }
    virtual void readerDidEndElement(TWHTMLEventReader &reader, const QString &name)
    {
        Q_UNUSED(reader)
        Q_UNUSED(name)
    }
    virtual void readerFoundCharacters(TWHTMLEventReader &reader, const QString &text)
    {
        Q_UNUSED(reader)
        Q_UNUSED(text)
    }
    // Reading goes on after an error (the parser recovers).
    virtual void readerParseErrorOccurred(TWHTMLEventReader &reader, const platform::Error &error)
    {
        Q_UNUSED(reader)
        Q_UNUSED(error)
    }
};

// The same events as libxml2 hands them over (UTF-8, NUL-terminated), for readers that write markup
// back out and would only turn the texts into bytes again. Comments and the document type come too.
class TWHTMLEventSink
{
public:
    virtual ~TWHTMLEventSink() = default;

    // `attributes` holds name/value pairs and ends with a null name; a value is null for an
    // attribute written without one. Null itself when the element has none.
    virtual void startElement(const char *name, const char *const *attributes) = 0;
    virtual void endElement(const char *name) = 0;
    virtual void characters(const char *text, qsizetype length) = 0;
    virtual void comment(const char *text) { Q_UNUSED(text) }
    // Identifiers the declaration leaves out are null.
    virtual void documentType(const char *name, const char *publicId, const char *systemId)
    {
        Q_UNUSED(name)
        Q_UNUSED(publicId)
        Q_UNUSED(systemId)
    }
    virtual void parseError(const platform::Error &error) { Q_UNUSED(error) }
    // Whether parseError() is wanted: a hostile page can hold millions of errors (one per bare "&"),
    // and making each one into an error object took longer than the parse itself.
    virtual bool wantsParseErrors() const { return true; }
    // Whether comments and the document type are wanted; text is only split around them if so.
    virtual bool wantsMarkupDeclarations() const { return true; }
};

class TWHTMLEventReader
{
public:
    // Error domain of libxml2's parse errors.
    static inline const QString TWHTMLQueryError = QStringLiteral("TWHTMLQueryError");

    // Null for empty input: there is nothing to read.
    static std::unique_ptr<TWHTMLEventReader> readerWithUTF8Data(const QByteArray &utf8,
                                                                 TWHTMLEventReaderDelegate *delegate);
    static std::unique_ptr<TWHTMLEventReader> readerWithUTF8Data(const QByteArray &utf8,
                                                                 TWHTMLEventSink *sink);
    ~TWHTMLEventReader();
    TWHTMLEventReader(const TWHTMLEventReader &) = delete;
    TWHTMLEventReader &operator=(const TWHTMLEventReader &) = delete;

    // Reads the whole input synchronously, calling the delegate; a reader reads once.
    void parse();

    // How many bytes the libxml2 parsers were handed in all: however often reading went on in a
    // fresh parser, a small multiple of the input.
    qsizetype bytesHandedToParsers() const { return m_bytesHandedToParsers; }

private:
    class DelegateSink;
    TWHTMLEventReader(QByteArray utf8, TWHTMLEventSink *sink, std::unique_ptr<TWHTMLEventSink> ownedSink);

    struct Callbacks;
    friend struct Callbacks;

    void flushText();
    // Hands a delegate what it would take in whole pieces of a long run, keeping the rest.
    void flushTextPieces();
    void closeInnermost();
    // Reads input[offset..] with one libxml2 parser; answers where the next parser must go on, or -1
    // when the input is read to its end.
    qsizetype parseFrom(const QByteArray &input, qsizetype offset, bool continuation);

    // Constant after construction.
    QByteArray m_data;
    TWHTMLEventSink *m_sink;
    std::unique_ptr<TWHTMLEventSink> m_ownedSink;

    // Changed while parsing.
    QByteArray m_pendingText;
    std::vector<QByteArray> m_open; // elements the sink saw start and not yet end
    bool m_parsed = false;
    qsizetype m_bytesHandedToParsers = 0;

    // Of the libxml2 parser at work.
    int m_parserDepth = 0;
    bool m_continuation = false;      // a parser after the first: its html, head and body are not new
    int m_hiddenHeadDepth = 0;        // parser depth of a later document's head, 0 outside one
    int m_hiddenTitleDepth = 0;       // of a title in that head, whose events are dropped
    bool m_sawElement = false;        // an element was reported: a later parser is a continuation
    qsizetype m_parserInput = 0;      // how many bytes that parser is given
    qsizetype m_stopAt = -1;          // where that parser stopped, in its input
    bool m_stoppedOnStartTag = false; // at the depth limit, rather than after "</html>"
};
