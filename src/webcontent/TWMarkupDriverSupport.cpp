/*
 * Free-function forms of the drivers' shared steps. repairedXHTML repairs HTML into unwrapped
 * XHTML and returns text rather than UTF-8 bytes. logReaderErrors writes one line for all reader
 * errors, and nothing for a count of zero.
 */
#include "webcontent/TWMarkupDriverSupport.h"

#include "webcontent/TWENMLAttributeTable.h"
#include "webcontent/TWTidy.h"

namespace twmarkup {

QString repairedXHTML(const QString &html, platform::Error *error)
{
    TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML, {{QStringLiteral("wrap"), QStringLiteral("0")}});
    platform::Error tidyError;
    const QString xhtml = tidy.cleanHTML(html, &tidyError);
    if (!tidyError.isNull())
        qCInfo(lcWebContent).noquote() << "error cleaning html:" << tidyError.localizedDescription();
    if (error)
        *error = tidyError;
    return xhtml;
}

void logReaderErrors(const platform::Error &lastError, int count)
{
    if (count == 0)
        return;
    qCInfo(lcWebContent).noquote() << QStringLiteral("error = %1 (%2 reading errors in all)")
                                          .arg(lastError.localizedDescription())
                                          .arg(count);
}

} // namespace twmarkup
