// The article extraction of address clips: the whole-page filters without the image probes (the
// clip keeps its images as addresses) and with images kept through the sanitizer.
#pragma once

#include "platform/Error.h"
#include "webcontent/Extraction/TWExtraction.h"

#include <QFuture>
#include <QString>

#include <memory>

class TWExtractionHelper
{
public:
    using ExtractionPtr = std::shared_ptr<TWExtraction>;

    // Clean-up, title, paragraph scoring, merge, and a sanitizer keeping its default tags plus "img"
    // and its default attributes.
    static TWExtraction::Filters filters();

    // The processed extraction of `html` (its title, article and working document), or null with the
    // first filter's error.
    static ExtractionPtr extractionWithHTML(const QString &html, platform::Error *error = nullptr);
    // The same on the global queue, as a task that ends with the extraction or the error.
    static QFuture<ExtractionPtr> extractionAsyncWithHTML(const QString &html);
};
