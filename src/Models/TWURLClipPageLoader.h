// The page behind a copied web address, ready to be stored as a web clip: fetched (see
// FetcherOperationManager), its article extracted (TWExtractionHelper), the article's text tidied and
// its markup cleaned into XHTML with links and images made absolute. The address-clip operation
// stores the result in place of its placeholder, or writes the failure texts onto the placeholder's
// session.
//
// The steps hop threads as they finish: decoding on the HTTP client's thread, extraction and
// cleaning on the global queue. The task never ends on the caller's thread unless it has already
// finished, so a caller may block its own (non-main) thread on it.
#pragma once

#include "Models/FetcherOperationManager.h"
#include "platform/Error.h"
#include "platform/Task.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

class TWExtraction;

// What a web clip made from an address holds.
struct TWURLClipPage
{
    QString url;   // the address asked for: the clip's and its session's address
    QString html;  // the article as clean XHTML
    QString text;  // the article's text, tidied
    QString title; // null when the page offered none
};

class TWURLClipPageLoader
{
public:
    // The texts a failed fetch leaves on the placeholder's session.
    struct FailureTexts
    {
        QString title;
        QString message;
    };

    // `fetcher` must outlive the loader.
    explicit TWURLClipPageLoader(FetcherOperationManager &fetcher = FetcherOperationManager::manager())
        : m_fetcher(&fetcher)
    {
    }

    // A task that ends with the page, or with the first failure on the way: the fetch's error, the
    // extraction's, "The page gives no article." when the article has no text, or the cleaner's when
    // the article gives no XHTML.
    QFuture<TWURLClipPage> pageAsyncWithURLString(const QString &urlString) const;

    // The page of a processed extraction. `base` resolves the article's relative links and images
    // (the address the page finally came from); throws a TaskError with "The page gives no
    // article." when the article has no text, or with the cleaner's error when it gives no XHTML.
    static TWURLClipPage pageWithExtraction(TWExtraction &extraction, const QString &urlString,
                                            const QUrl &base);

    // What a finished task of the address clip (this loader's, or one continued from it) leaves on
    // the session: nothing for a result; "Cannot extract page" with "An error occurred while
    // extracting the page: <why>" for an error (its description) or an exception (its name); the
    // same without a reason for a cancelled task.
    template <class T> static std::optional<FailureTexts> failureTextsForTask(const QFuture<T> &finished)
    {
        return failureTexts(platform::outcomeOf(finished), platform::errorOf(finished),
                            platform::exceptionOf(finished));
    }
    static std::optional<FailureTexts> failureTexts(platform::TaskOutcome outcome,
                                                    const platform::Error &error,
                                                    const std::exception_ptr &exception);
    // What a page the store refused leaves (a full disk): the address is fetched again when it is
    // clipped again, which these texts say apart from a page that failed.
    static FailureTexts pageNotStoredTexts();

private:
    FetcherOperationManager *m_fetcher;
};
