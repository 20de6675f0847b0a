#include "webcontent/TWHTMLCleaner.h"

#include "webcontent/TWTagHandlerChain.h"

QString TWHTMLCleaner::xhtmlWithHtml(const QString &html, const QString &baseUrl, QString *diagnostics,
                                     platform::Error *error)
{
    Q_UNUSED(diagnostics)
    const QString xhtml = repairedXHTML(html, error);
    if (xhtml.isNull())
        return {};
    TWHTMLCleaner cleaner(xhtml, baseUrl);
    cleaner.clean();
    return cleaner.cleanedHtml();
}

TWHTMLCleaner::TWHTMLCleaner(const QString &xhtml, const QString &baseUrl)
    : TWMarkupDriver(xhtml, TWTagHandlerChain::htmlCleaningHandler(baseUrl, true, true)), m_baseUrl(baseUrl)
{
}
