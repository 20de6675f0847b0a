/*
 * Builds the filter chain for address clips and runs it over an HTML string, either on the calling
 * thread or on the global dispatch queue. filters() makes a fresh chain for every extraction.
 * extractionWithHTML processes the document and turns a filter error into a null result. The async
 * form wraps that same call in a task and turns a thrown exception into the task's exception.
 */
#include "Helpers/TWExtractionHelper.h"

#include "platform/DispatchQueue.h"
#include "platform/Task.h"
#include "webcontent/Extraction/TWCleanupFilter.h"
#include "webcontent/Extraction/TWExtractionDocument.h"
#include "webcontent/Extraction/TWMergeArticleFilter.h"
#include "webcontent/Extraction/TWSanitizeFilter.h"
#include "webcontent/Extraction/TWScoreParagraphFilter.h"
#include "webcontent/Extraction/TWTitleFilter.h"

TWExtraction::Filters TWExtractionHelper::filters()
{
    QStringList tags = TWSanitizeFilter::defaultWhitelistTags();
    tags.append(QStringLiteral("img"));
    // A named anchor is a place the clip's own links (and the note's) lead to.
    QStringList attributes = TWSanitizeFilter::defaultWhitelistAttributes();
    attributes.append(QStringLiteral("name"));
    // Fresh filter instances on every call, so no filter object is shared between two extractions.
    return {std::make_shared<TWCleanupFilter>(), std::make_shared<TWTitleFilter>(),
            std::make_shared<TWScoreParagraphFilter>(), std::make_shared<TWMergeArticleFilter>(),
            TWSanitizeFilter::filterWithWhilelistTags(tags, attributes)};
}

TWExtractionHelper::ExtractionPtr TWExtractionHelper::extractionWithHTML(const QString &html,
                                                                         platform::Error *error)
{
    auto extraction =
        TWExtraction::extractionWithDocument(TWExtractionDocument::initFromHTMLString(html), filters());
    // A failure is read back afterwards through error(); a null error means success.
    extraction->process();
    if (const platform::Error failure = extraction->error(); !failure.isNull()) {
        if (error)
            *error = failure;
        return nullptr;
    }
    return extraction;
}

QFuture<TWExtractionHelper::ExtractionPtr> TWExtractionHelper::extractionAsyncWithHTML(const QString &html)
{
    platform::TaskCompletionSource<ExtractionPtr> source;
    // source and html are captured by copy, so the work keeps its own copies after this function
    // has returned the task.
    platform::DispatchQueue::global()->async([source, html] {
        try {
            platform::Error error;
            if (ExtractionPtr extraction = extractionWithHTML(html, &error))
                source.setResult(std::move(extraction));
            else
                source.setError(error);
        } catch (...) {
            source.setException(std::current_exception());
        }
    });
    return source.task();
}
