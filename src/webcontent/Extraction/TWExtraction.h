// Article extraction: runs an ordered list of filters over one working document, exactly once, and
// hands out the title, the article as XML text and the article's image addresses.
//
// process() (and with it title(), article() and images()) may be called from several threads: the
// first caller runs the filters under the object's lock, later callers wait for it and then read.
// The filters run on the calling thread; the image filter blocks it while it probes images.
#pragma once

#include "webcontent/Extraction/TWExtractionDocument.h"
#include "webcontent/Extraction/TWExtractionFilter.h"

#include "platform/DispatchQueue.h"
#include "platform/Error.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TWExtraction
{
public:
    using Filters = QList<TWExtractionFilterPtr>;
    using SuccessBlock =
        std::function<void(const QString &title, const QString &article, const QStringList &images)>;
    using FailureBlock = std::function<void(const platform::Error &error)>;

    TWExtraction(TWExtractionDocumentPtr document, Filters filters);
    static std::shared_ptr<TWExtraction> extractionWithDocument(TWExtractionDocumentPtr document,
                                                                Filters filters);
    // A whole page: clean-up (unlikely candidates removed), title, paragraph scoring, merge, images
    // (relative to the document's url), sanitize.
    static std::shared_ptr<TWExtraction> extractionWithDocument(TWExtractionDocumentPtr document);
    // A fragment that needs no scoring: clean-up (unlikely candidates kept), the root as the article,
    // sanitize.
    static std::shared_ptr<TWExtraction> extractionWithDocumentFragment(TWExtractionDocumentPtr document);
    static Filters defaultFilters(const TWExtractionDocument &document);
    static Filters fragmentFilters();

    TWExtraction(const TWExtraction &) = delete;
    TWExtraction &operator=(const TWExtraction &) = delete;

    // Runs every filter in order, once; a filter is skipped once an earlier one reported an error.
    // Later calls do nothing.
    void process();
    // Each runs process() first. Null when no title was found.
    QString title();
    // The article's XML; null when there is no article.
    QString article();
    // Absolute addresses; no value when no image filter ran.
    std::optional<QStringList> images();

    TWExtractionDocumentPtr document() const;
    void setDocument(TWExtractionDocumentPtr document);
    Filters filters() const;
    void setFilters(Filters filters);
    // The first filter error; null when none failed or before processing.
    platform::Error error() const;
    void setError(const platform::Error &error);

    // Submits the extraction of a downloaded page to `queue` (the global queue when null) and returns
    // at once. There the bytes are decoded, parsed and run through the whole-page list (without a
    // base address); then `success` (title, article XML, image addresses) or `failure` (the first
    // filter error) is called on the main queue. Callable from any thread, the main one included.
    static void extractionWithData(const QByteArray &data, SuccessBlock success, FailureBlock failure,
                                   platform::DispatchQueuePtr queue);

private:
    mutable std::recursive_mutex m_mutex;
    // Guarded by m_mutex.
    TWExtractionDocumentPtr m_document;
    Filters m_filters;
    platform::Error m_error;
    bool m_processed = false;
};
