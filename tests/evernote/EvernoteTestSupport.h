// Shared fixtures of the client's tests: the fake service, a session signed in to it (its sign-in kept
// in memory), an authorization page double, and a wait for tasks that turns the event loop (the
// client answers on the main thread).
#pragma once

#include "FakeEvernoteService.h"
#include "common/TestSupport.h"
#include "evernote/Session.h"
#include "platform/Task.h"

#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace evernotetest {

using fakeevernote::FakeEvernoteService;
using fakeevernote::Reply;
using fakeevernote::ReplyGate;
using fakeevernote::Store;
namespace edam = evernote::edam;

// Keeps the "stored" sign-in in memory, visible to the test; while `*refuses` is set (a full disk),
// a save keeps nothing and answers false.
class MemoryCredentialStore : public evernote::CredentialStore
{
public:
    explicit MemoryCredentialStore(std::shared_ptr<std::optional<QByteArray>> slot,
                                   std::shared_ptr<bool> refuses = std::make_shared<bool>(false))
        : m_slot(std::move(slot)), m_refuses(std::move(refuses))
    {
    }
    std::optional<QByteArray> load() override { return *m_slot; }
    bool save(const QByteArray &secret) override
    {
        if (*m_refuses)
            return false;
        *m_slot = secret;
        return true;
    }
    void remove() override { m_slot->reset(); }

private:
    std::shared_ptr<std::optional<QByteArray>> m_slot;
    std::shared_ptr<bool> m_refuses;
};

// Turns the event loop until `task` has finished; fails the test when it does not within 2 minutes
// (a call carrying tens of MB takes a while under the sanitizers on a starved machine).
template <class T> QFuture<T> await(QFuture<T> task)
{
    EXPECT_TRUE(testsupport::waitFor([&] { return task.isFinished(); }, std::chrono::minutes(2)));
    return task;
}

// The error a finished task failed with (null when it did not fail with one).
template <class T> platform::Error errorOf(const QFuture<T> &task)
{
    return platform::errorOf(task);
}

// Visits the authorization page like a browser would, without following the return address: the
// page's redirect to the return scheme is handed to the session. Or the user closes the page.
class PageVisitor : public evernote::AuthorizationPresenter
{
public:
    enum class Behaviour
    {
        Visit,
        Close,
    };
    explicit PageVisitor(Behaviour behaviour = Behaviour::Visit) : m_behaviour(behaviour) {}

    void presentAuthorization(const QUrl &authorizationUrl, const QString &returnScheme,
                              std::function<void(const QUrl &)> onReturn,
                              std::function<void()> onCancel) override
    {
        ++presented;
        shownUrl = authorizationUrl;
        shownScheme = returnScheme;
        if (m_behaviour == Behaviour::Close) {
            QMetaObject::invokeMethod(&m_network, onCancel, Qt::QueuedConnection);
            return;
        }
        QNetworkRequest request(authorizationUrl);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = m_network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, onReturn, returnScheme] {
            reply->deleteLater();
            const QUrl target = reply->header(QNetworkRequest::LocationHeader).toUrl();
            if (target.scheme() == returnScheme)
                onReturn(target);
        });
    }
    void dismissAuthorization() override { ++dismissed; }

    int presented = 0;
    int dismissed = 0;
    QUrl shownUrl;
    QString shownScheme;

private:
    Behaviour m_behaviour;
    QNetworkAccessManager m_network;
};

// A fake service and a session signed in to it.
class SignedInTest : public ::testing::Test
{
protected:
    SignedInTest()
    {
        *stored = service.credentials().toJson();
        session = std::make_unique<evernote::Session>(service.config(),
                                                      std::make_unique<MemoryCredentialStore>(stored));
    }

    FakeEvernoteService service;
    std::shared_ptr<std::optional<QByteArray>> stored = std::make_shared<std::optional<QByteArray>>();
    std::unique_ptr<evernote::Session> session;
};

inline edam::Notebook notebook(const std::string &guid, const std::string &name, bool isDefault = false)
{
    edam::Notebook result;
    result.__set_guid(guid);
    result.__set_name(name);
    result.__set_defaultNotebook(isDefault);
    return result;
}

inline edam::Tag tag(const std::string &guid, const std::string &name)
{
    edam::Tag result;
    result.__set_guid(guid);
    result.__set_name(name);
    return result;
}

} // namespace evernotetest
