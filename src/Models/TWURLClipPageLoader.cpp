#include "Models/TWURLClipPageLoader.h"

#include "Helpers/TWExtractionHelper.h"
#include "Helpers/TWTextHelpers.h"
#include "webcontent/TWHTMLCleaner.h"
#include "webcontent/TWHTMLDocument.h"
#include "webcontent/TWXMLNodeSet.h"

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

platform::Error noArticleError()
{
    return platform::Error(FetcherOperationManager::kErrorDomain, FetcherOperationManager::kErrorCode,
                           {{platform::kLocalizedDescriptionKey, tr("The page gives no article.")}});
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// A page from the web has no business loading or opening the reader's own files once its clip is
// shown: a source that does not resolve to an http or https address is dropped (the cleaner then
// drops an image without one), and a link to a file address loses its target (its text stays). The
// cleaner keeps file addresses, which a page copied from disk needs. Attributes only: removing
// elements would free nested matches still in the list.
QString articleWithWebAddressesOnly(const QString &article, const QString &base)
{
    const std::unique_ptr<TWHTMLDocument> document = TWHTMLDocument::initWithHTMLString(article);
    if (!document)
        return article;
    const QUrl baseUrl(base);
    bool changed = false;
    for (const TWXMLNode &element : document->queryWithXPath(QStringLiteral("//*[@src]"))) {
        if (!isWebAddress(baseUrl.resolved(QUrl(element.attribute(QStringLiteral("src")).trimmed())))) {
            element.removeAttribute(QStringLiteral("src"));
            changed = true;
        }
    }
    for (const TWXMLNode &link : document->queryWithXPath(QStringLiteral("//*[@href]"))) {
        const QUrl target = baseUrl.resolved(QUrl(link.attribute(QStringLiteral("href")).trimmed()));
        if (target.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
            link.removeAttribute(QStringLiteral("href"));
            changed = true;
        }
    }
    if (!changed)
        return article;
    const TWXMLNode body = document->queryWithXPath(QStringLiteral("//body")).firstObject();
    return body.isNull() ? article : body.innerHtml();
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
    page.text = TWTextHelpers::cleanupTextClip(article.isNull() ? QString() : article.readableText());
    // An empty clip would stand for the page and keep its address from being clipped again.
    if (page.text.trimmed().isEmpty())
        throw platform::TaskError(noArticleError());
    page.title = extraction.title();
    // A redirect moves the page: its relative addresses resolve against where it came from.
    const QString baseUrl = base.isEmpty() ? urlString : base.toString(QUrl::FullyEncoded);
    platform::Error error;
    page.html = TWHTMLCleaner::xhtmlWithHtml(articleWithWebAddressesOnly(extraction.article(), baseUrl),
                                             baseUrl, nullptr, &error);
    if (page.html.isNull()) {
        if (error.isNull())
            error = noArticleError();
        throw platform::TaskError(error);
    }
    return page;
}

TWURLClipPageLoader::FailureTexts TWURLClipPageLoader::pageNotStoredTexts()
{
    return FailureTexts{tr("Cannot extract page"),
                        tr("The page could not be stored: the disk is full or cannot be written.")};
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
