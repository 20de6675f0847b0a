// Builds the article from the best candidate and those of its siblings that look like content, in a
// new document: the taken elements move there from the page (which no longer holds them), so the
// page's tree is never held twice.
#pragma once

#include "webcontent/Extraction/TWExtractionFilter.h"

class TWMergeArticleFilter : public TWExtractionFilter
{
public:
    static inline const QString kErrorDomain = QStringLiteral("TWMergeArticleFilter");

    // Fails without candidates, best candidate or its element. Answers false (no error) when the best
    // candidate has no parent and becomes the article itself.
    bool process(TWExtractionDocument &document, platform::Error *error) override;
};
