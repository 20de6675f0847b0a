// What the address tests serve on their TestHttpServer: the pages whose fetch must fail, and limits
// short enough that a stalled page fails within the test.
#pragma once

#include "Models/FetcherOperationManager.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"

#include <QFuture>

#include <gtest/gtest.h>

namespace addresspagetest {

// Waits (bounded) for a task and answers it.
template <class T> QFuture<T> finished(QFuture<T> task)
{
    EXPECT_TRUE(testsupport::waitFor([&] { return task.isFinished(); }, std::chrono::seconds(60)));
    return task;
}

// Answers the paths whose fetch fails and says whether `exchange` was one of them: "/paper.pdf" (a
// refused type), "/notes.txt" (plain text), "/gone" (404), "/to-file" and "/to-data" (redirects out
// of http), "/stall" (a head and a few bytes, then silence until `release` opens).
inline bool serveFailingPage(testsupport::TestHttpServer::Exchange &exchange, testsupport::Gate &release)
{
    const QByteArray path = exchange.request().target;
    if (path == "/paper.pdf")
        exchange.respond(200, "application/pdf", "%PDF-1.4");
    else if (path == "/notes.txt")
        exchange.respond(200, "text/plain", "just text");
    else if (path == "/gone")
        exchange.respond(404, "text/html", "<p>gone</p>");
    else if (path == "/to-file")
        exchange.redirect("file:///etc/passwd");
    else if (path == "/to-data")
        exchange.redirect("data:text/html,<p>inline</p>");
    else if (path == "/stall") {
        exchange.sendHead(200, "text/html", 100000);
        exchange.send("<html><body><p>The beginning");
        release.wait(std::chrono::seconds(30));
    } else {
        return false;
    }
    return true;
}

// A page of serveFailingPage() and why its fetch fails (the end of the session's failure message).
struct FailingPage
{
    const char *path;
    QString reason;
    // Only this page fails by its silence; every other one answers at once and must not be fetched
    // under the short stall limit, or a loaded machine's slow answer ends it as a stall instead.
    bool stalls = false;
};

inline QList<FailingPage> failingPages()
{
    const QString outsideWeb =
        QStringLiteral("The server redirected to an address that is neither http nor https.");
    return {
        {"/paper.pdf", QStringLiteral("Request failed: unacceptable content-type: application/pdf")},
        {"/notes.txt", QStringLiteral("Unsupported type.")},
        {"/gone", QStringLiteral("Request failed: status 404")},
        {"/stall", QStringLiteral("The server stopped sending data."), true},
        {"/to-file", outsideWeb},
        {"/to-data", outsideWeb},
    };
}

// The failure message the session shows for `reason`.
inline QString failureMessage(const QString &reason)
{
    return QStringLiteral("An error occurred while extracting the page: %1").arg(reason);
}

// Half a second of silence ends a fetch.
inline FetcherOperationManager::Limits stallLimits()
{
    FetcherOperationManager::Limits limits;
    limits.stallTimeout = std::chrono::milliseconds(500);
    return limits;
}

} // namespace addresspagetest
