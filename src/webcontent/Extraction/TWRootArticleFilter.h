// For fragments that need no scoring: the whole root is the article.
#pragma once

#include "webcontent/Extraction/TWExtractionFilter.h"

class TWRootArticleFilter : public TWExtractionFilter
{
public:
    static inline const QString kErrorDomain = QStringLiteral("TWRootArticleFilter");

    // Fails with "document is invalid" without root.
    bool process(TWExtractionDocument &document, platform::Error *error) override;
};
