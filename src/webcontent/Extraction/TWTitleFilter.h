// Settles the article title: the page's title element, or the first heading of reasonable length
// when the page has no title or the heading is plainly the article's part of it.
#pragma once

#include "webcontent/Extraction/TWExtractionFilter.h"

class TWTitleFilter : public TWExtractionFilter
{
public:
    static inline const QString kErrorDomain = QStringLiteral("TWTitleFilter");

    // Fails with "document is invalid" without root; answers whether a title was found.
    bool process(TWExtractionDocument &document, platform::Error *error) override;
};
