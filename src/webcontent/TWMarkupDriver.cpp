/*
 * Implements the shared conversion driver. The constructor builds an event reader over the UTF-8
 * XHTML with this object as its delegate, and read() runs it once. Each start, end and text event
 * goes to the tag handler along with the one shared output string. Element names pass through
 * writtenBlockName first, so figure and figcaption are written as div. Reader errors only replace
 * the last error and raise a count, which read() logs once after parsing.
 */
#include "webcontent/TWMarkupDriver.h"

#include "webcontent/TWWebContentLog.h"
#include "webcontent/TWTidy.h"

TWMarkupDriver::TWMarkupDriver(const QByteArray &xhtmlUTF8, std::unique_ptr<TWTagHandler> handler)
    : m_handler(std::move(handler)), m_output(QLatin1String(""))
{
    // read() checks this pointer for null, so a reader that cannot be made leaves the output empty
    // instead of crashing.
    m_parser = TWHTMLEventReader::readerWithUTF8Data(xhtmlUTF8, this);
    // The output is about as long as the input: growing to it by doubling would copy it repeatedly
    // and could leave up to twice the room allocated.
    m_output.reserve(xhtmlUTF8.size());
}

TWMarkupDriver::~TWMarkupDriver() = default;

QByteArray TWMarkupDriver::repairedXHTML(const QString &html, platform::Error *error)
{
    TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML, {{QStringLiteral("wrap"), QStringLiteral("0")}});
    platform::Error tidyError;
    QByteArray xhtml = tidy.cleanHTMLToUTF8(html, &tidyError);
    if (!tidyError.isNull())
        qCInfo(lcWebContent).noquote() << "error cleaning html:" << tidyError.localizedDescription();
    // The caller's error is overwritten even on success, so a null tidyError clears whatever it
    // held.
    if (error)
        *error = tidyError;
    return xhtml;
}

void TWMarkupDriver::read()
{
    if (m_parser)
        m_parser->parse();
    if (m_errorCount > 0)
        qCInfo(lcWebContent).noquote() << QStringLiteral("error = %1 (%2 reading errors in all)")
                                              .arg(m_error.localizedDescription())
                                              .arg(m_errorCount);
}

const QString &TWMarkupDriver::writtenBlockName(const QString &name)
{
    static const QString division = QStringLiteral("div");
    // The result refers either to the function-local static or to the caller's own string, so it
    // lives only as long as the argument does.
    return name == QLatin1String("figure") || name == QLatin1String("figcaption") ? division : name;
}

void TWMarkupDriver::readerDidStartElement(TWHTMLEventReader &, const QString &name,
                                           const QMap<QString, QString> &attributes)
{
    m_handler->beginTag(writtenBlockName(name), attributes, m_output);
}

void TWMarkupDriver::readerDidEndElement(TWHTMLEventReader &, const QString &name)
{
    m_handler->endTag(writtenBlockName(name), m_output);
}

void TWMarkupDriver::readerFoundCharacters(TWHTMLEventReader &, const QString &text)
{
    m_handler->foundCharacters(text, m_output);
}

void TWMarkupDriver::readerParseErrorOccurred(TWHTMLEventReader &, const platform::Error &error)
{
    m_error = error;
    // Only the latest error is kept; the count tells read() how many were reported in all.
    ++m_errorCount;
}
