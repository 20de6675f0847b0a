#include "webcontent/TWHTMLCleaner.h"

#include "webcontent/TWMarkupDriverSupport.h"
#include "webcontent/TWTagHandlerChain.h"

QString TWHTMLCleaner::xhtmlWithHtml(const QString &html, const QString &baseUrl, QString *diagnostics,
                                     platform::Error *error)
{
    Q_UNUSED(diagnostics)
    const QString xhtml = twmarkup::repairedXHTML(html, error);
    if (xhtml.isNull())
        return {};
    TWHTMLCleaner cleaner(xhtml, baseUrl);
    cleaner.clean();
    return cleaner.cleanedHtml();
}

TWHTMLCleaner::TWHTMLCleaner(const QString &xhtml, const QString &baseUrl)
    : m_xhtml(xhtml),
      m_baseUrl(baseUrl),
      m_handler(TWTagHandlerChain::htmlCleaningHandler(baseUrl, true, true)),
      m_cleanedHtml(QLatin1String(""))
{
    m_parser = TWHTMLEventReader::readerWithUTF8Data(m_xhtml.toUtf8(), this);
}

TWHTMLCleaner::~TWHTMLCleaner() = default;

void TWHTMLCleaner::clean()
{
    if (m_parser)
        m_parser->parse();
    twmarkup::logReaderErrors(m_error, m_errorCount);
}

void TWHTMLCleaner::readerDidStartElement(TWHTMLEventReader &, const QString &name,
                                          const QMap<QString, QString> &attributes)
{
    m_handler->beginTag(name, attributes, m_cleanedHtml);
}

void TWHTMLCleaner::readerDidEndElement(TWHTMLEventReader &, const QString &name)
{
    m_handler->endTag(name, m_cleanedHtml);
}

void TWHTMLCleaner::readerFoundCharacters(TWHTMLEventReader &, const QString &text)
{
    m_handler->foundCharacters(text, m_cleanedHtml);
}

void TWHTMLCleaner::readerParseErrorOccurred(TWHTMLEventReader &, const platform::Error &error)
{
    m_error = error;
    ++m_errorCount;
}
