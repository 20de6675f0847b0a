/*
 * Makes the whole root the article, so both handles then name one node; it fails only when there
 * is no root.
 */
#include "TWRootArticleFilter.h"

#include "TWExtractionDocument.h"

bool TWRootArticleFilter::process(TWExtractionDocument &document, platform::Error *error)
{
    if (document.root().isNull())
        return fail(error, kErrorDomain, QStringLiteral("document is invalid"));
    document.setArticle(document.root());
    return true;
}
