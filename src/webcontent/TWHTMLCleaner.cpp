/*
 * Repairs HTML into XHTML and runs it through the markup driver with the cleaning handler chain
 * built for the base address. It returns the cleaned text, or a null string when the repair gives
 * a null result.
 */
#include "webcontent/TWHTMLCleaner.h"

#include "webcontent/TWTagHandlerChain.h"

#include <utility>

QString TWHTMLCleaner::xhtmlWithHtml(const QString &html, const QString &baseUrl, QString *diagnostics,
                                     platform::Error *error)
{
    Q_UNUSED(diagnostics)
    QByteArray xhtml = repairedXHTML(html, error);
    if (xhtml.isNull())
        return {};
    // std::exchange moves the bytes into the cleaner and leaves the local empty.
    TWHTMLCleaner cleaner(std::exchange(xhtml, {}), baseUrl);
    cleaner.clean();
    return cleaner.cleanedHtml();
}

TWHTMLCleaner::TWHTMLCleaner(const QString &xhtml, const QString &baseUrl)
    : TWHTMLCleaner(xhtml.toUtf8(), baseUrl)
{
}

TWHTMLCleaner::TWHTMLCleaner(const QByteArray &xhtmlUTF8, const QString &baseUrl)
    : TWMarkupDriver(xhtmlUTF8, TWTagHandlerChain::htmlCleaningHandler(baseUrl, true, true)),
      m_baseUrl(baseUrl)
{
}
