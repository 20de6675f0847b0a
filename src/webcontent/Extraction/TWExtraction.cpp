/*
 * Runs a chain of filters over an extraction document once, then hands out the document's title,
 * article XML and image list. The default chain cleans, finds the title, scores paragraphs, merges
 * the article, collects images against the document's URL and sanitizes. The fragment chain keeps
 * unlikely-named elements and puts a root article filter in place of the title, scoring, merging
 * and image steps. Each accessor locks the mutex and calls process, so the first read runs the
 * chain. extractionWithData parses and runs on a background queue and reports on the main queue.
 */
#include "TWExtraction.h"

#include "TWCleanupFilter.h"
#include "TWImageFilter.h"
#include "TWMergeArticleFilter.h"
#include "TWRootArticleFilter.h"
#include "TWSanitizeFilter.h"
#include "TWScoreParagraphFilter.h"
#include "TWTitleFilter.h"

TWExtraction::TWExtraction(TWExtractionDocumentPtr document, Filters filters)
    : m_document(std::move(document)), m_filters(std::move(filters))
{
}

std::shared_ptr<TWExtraction> TWExtraction::extractionWithDocument(TWExtractionDocumentPtr document,
                                                                   Filters filters)
{
    return std::make_shared<TWExtraction>(std::move(document), std::move(filters));
}

std::shared_ptr<TWExtraction> TWExtraction::extractionWithDocument(TWExtractionDocumentPtr document)
{
    // Without a document, the defaults are built from an empty document, so the image filter gets
    // that document's URL. process runs no filter while the document is null.
    Filters filters = document ? defaultFilters(*document) : defaultFilters(TWExtractionDocument());
    return std::make_shared<TWExtraction>(std::move(document), std::move(filters));
}

std::shared_ptr<TWExtraction> TWExtraction::extractionWithDocumentFragment(TWExtractionDocumentPtr document)
{
    return std::make_shared<TWExtraction>(std::move(document), fragmentFilters());
}

TWExtraction::Filters TWExtraction::defaultFilters(const TWExtractionDocument &document)
{
    return {std::make_shared<TWCleanupFilter>(),
            std::make_shared<TWTitleFilter>(),
            std::make_shared<TWScoreParagraphFilter>(),
            std::make_shared<TWMergeArticleFilter>(),
            std::make_shared<TWImageFilter>(document.url()),
            std::make_shared<TWSanitizeFilter>()};
}

TWExtraction::Filters TWExtraction::fragmentFilters()
{
    return {TWCleanupFilter::filterWithRemoveUnlikelyCandidates(false),
            std::make_shared<TWRootArticleFilter>(), std::make_shared<TWSanitizeFilter>()};
}

void TWExtraction::process()
{
    std::lock_guard lock(m_mutex);
    // Later calls keep the first run's result and error; setDocument or setFilters afterwards
    // cause no rerun.
    if (m_processed)
        return;
    platform::Error error;
    if (m_document) {
        for (const TWExtractionFilterPtr &filter : m_filters) {
            // The test comes before each filter, so the filter that set the error is the last one
            // to run. Filter return values are not used.
            if (!error.isNull())
                break;
            // Null entries in the list are skipped.
            if (filter)
                filter->process(*m_document, &error);
        }
    }
    // Replaces any error given through setError before the first run.
    m_error = error;
    m_processed = true;
}

QString TWExtraction::title()
{
    std::lock_guard lock(m_mutex);
    process();
    return m_document ? m_document->title() : QString();
}

QString TWExtraction::article()
{
    std::lock_guard lock(m_mutex);
    process();
    return m_document ? m_document->article().xml() : QString();
}

std::optional<QStringList> TWExtraction::images()
{
    std::lock_guard lock(m_mutex);
    process();
    return m_document ? m_document->images() : std::nullopt;
}

TWExtractionDocumentPtr TWExtraction::document() const
{
    std::lock_guard lock(m_mutex);
    return m_document;
}

void TWExtraction::setDocument(TWExtractionDocumentPtr document)
{
    std::lock_guard lock(m_mutex);
    m_document = std::move(document);
}

TWExtraction::Filters TWExtraction::filters() const
{
    std::lock_guard lock(m_mutex);
    return m_filters;
}

void TWExtraction::setFilters(Filters filters)
{
    std::lock_guard lock(m_mutex);
    m_filters = std::move(filters);
}

platform::Error TWExtraction::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void TWExtraction::setError(const platform::Error &error)
{
    std::lock_guard lock(m_mutex);
    m_error = error;
}

void TWExtraction::extractionWithData(const QByteArray &data, SuccessBlock success, FailureBlock failure,
                                      platform::DispatchQueuePtr queue)
{
    // Without a queue, the work goes to the global queue.
    if (!queue)
        queue = platform::DispatchQueue::global();
    // The data is captured by value, so the caller's buffer need not outlive this call.
    queue->async([data, success = std::move(success), failure = std::move(failure)] {
        TWExtractionDocumentPtr document = TWExtractionDocument::initFromHTMLData(data);
        // The default chain is used here, so unlikely candidates are removed.
        const std::shared_ptr<TWExtraction> extraction = extractionWithDocument(document);
        extraction->process();
        // Only plain values cross to the main thread; the trees stay with this block and go with it.
        const platform::Error error = extraction->error();
        if (!error.isNull()) {
            platform::DispatchQueue::main()->async([failure, error] {
                // A missing callback is skipped, but the hop to the main queue still happens.
                if (failure)
                    failure(error);
            });
            return;
        }
        const QString title = document->title();
        const QString article = document->article().xml();
        // A document without an image list reports an empty list to success.
        const QStringList images = document->images().value_or(QStringList());
        platform::DispatchQueue::main()->async([success, title, article, images] {
            if (success)
                success(title, article, images);
        });
    });
}
