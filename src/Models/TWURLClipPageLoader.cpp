#include "Models/TWURLClipPageLoader.h"

#include "Helpers/TWExtractionHelper.h"
#include "Helpers/TWTextHelpers.h"
#include "webcontent/TWHTMLCleaner.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TWURLClipPageLoader", text);
}

// Hands a failed step's outcome on to `source`; true when the step has a result to go on with.
template <class T, class R>
bool goesOn(const QFuture<T> &step, const platform::TaskCompletionSource<R> &source)
{
    switch (platform::outcomeOf(step)) {
    case platform::TaskOutcome::Result:
        return true;
    case platform::TaskOutcome::Error:
        source.setError(platform::errorOf(step));
        break;
    case platform::TaskOutcome::Exception:
        source.setException(platform::exceptionOf(step));
        break;
    case platform::TaskOutcome::Cancelled:
        source.cancel();
        break;
    }
    return false;
}

QString exceptionName(const std::exception_ptr &exception)
{
    try {
        if (exception)
            std::rethrow_exception(exception);
    } catch (const platform::Exception &failure) {
        return failure.name();
    } catch (const platform::TaskError &failure) {
        return failure.error().localizedDescription();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return {};
}

} // namespace

QFuture<TWURLClipPage> TWURLClipPageLoader::pageAsyncWithURLString(const QString &urlString) const
{
    using Extraction = TWExtractionHelper::ExtractionPtr;
    platform::TaskCompletionSource<TWURLClipPage> source;
    platform::whenFinished<TWFetchedPage>(
        m_fetcher->fetchPageAsyncWithURLString(urlString),
        [source, urlString](const QFuture<TWFetchedPage> &fetched) {
            if (!goesOn(fetched, source))
                return;
            const TWFetchedPage page = fetched.result();
            platform::whenFinished<Extraction>(
                TWExtractionHelper::extractionAsyncWithHTML(page.text),
                [source, urlString, base = page.url](const QFuture<Extraction> &extracted) {
                    if (!goesOn(extracted, source))
                        return;
                    try {
                        source.setResult(pageWithExtraction(*extracted.result(), urlString, base));
                    } catch (...) {
                        source.setException(std::current_exception());
                    }
                });
        });
    return source.task();
}

TWURLClipPage TWURLClipPageLoader::pageWithExtraction(TWExtraction &extraction, const QString &urlString,
                                                      const QUrl &base)
{
    TWURLClipPage page;
    page.url = urlString;
    const TWXMLNode article = extraction.document() ? extraction.document()->article() : TWXMLNode();
    page.text = TWTextHelpers::cleanupTextClip(article.isNull() ? QString() : article.text());
    page.title = extraction.title();
    // A redirect moves the page: its relative addresses resolve against where it came from.
    const QString baseUrl = base.isEmpty() ? urlString : base.toString(QUrl::FullyEncoded);
    platform::Error error;
    page.html = TWHTMLCleaner::xhtmlWithHtml(extraction.article(), baseUrl, nullptr, &error);
    if (page.html.isNull()) {
        if (error.isNull()) {
            error =
                platform::Error(FetcherOperationManager::kErrorDomain, FetcherOperationManager::kErrorCode,
                                {{platform::kLocalizedDescriptionKey, tr("The page gives no article.")}});
        }
        throw platform::TaskError(error);
    }
    return page;
}

std::optional<TWURLClipPageLoader::FailureTexts>
TWURLClipPageLoader::failureTexts(platform::TaskOutcome outcome, const platform::Error &error,
                                  const std::exception_ptr &exception)
{
    QString reason;
    switch (outcome) {
    case platform::TaskOutcome::Result:
        return std::nullopt;
    case platform::TaskOutcome::Cancelled:
        return FailureTexts{tr("Cannot extract page"), tr("An error occurred while extracting the page.")};
    case platform::TaskOutcome::Error:
        reason = error.isNull() ? QString() : error.localizedDescription();
        break;
    case platform::TaskOutcome::Exception:
        reason = exceptionName(exception);
        break;
    }
    if (reason.isEmpty())
        reason = tr("Unknown error");
    return FailureTexts{tr("Cannot extract page"),
                        tr("An error occurred while extracting the page: %1").arg(reason)};
}
