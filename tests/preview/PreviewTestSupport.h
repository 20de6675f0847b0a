// Test-only scripts for a session page in the web engine: selecting words, running a script and
// waiting for its answer.
#pragma once

#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace previewtest {

// Selects `word` in the first text node of the clip `key` that holds it and gives the focus to the
// element it is edited in (the clip, or the piece of a large clip).
inline QString selectWordScript(const QString &key, const QString &word)
{
    const QJsonArray args{key, word};
    return QStringLiteral("(function (key, word) {"
                          "  var clip = Array.prototype.find.call(document.querySelectorAll('div.clip'), "
                          "function (c) { return c.getAttribute('data-uuid') === key; });"
                          "  var walker = document.createTreeWalker(clip, NodeFilter.SHOW_TEXT, null);"
                          "  for (var node = walker.nextNode(); node; node = walker.nextNode()) {"
                          "    var at = node.data.indexOf(word);"
                          "    if (at >= 0) {"
                          "      var host = node.parentElement.closest('[contenteditable=\"true\"]');"
                          "      (host && clip.contains(host) ? host : clip).focus();"
                          "      var range = document.createRange(); "
                          "range.setStart(node, at); range.setEnd(node, at + word.length);"
                          "      var selection = window.getSelection(); selection.removeAllRanges(); "
                          "selection.addRange(range); return true; }"
                          "  }"
                          "  return false;"
                          "}).apply(null, %1)")
        .arg(QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
}

// Where a callback puts its answer. The engine answers every script still on its way when its page
// goes, however long after a wait for it gave up: the place is the callback's own, never the
// waiting caller's frame.
template <typename T> class AnswerSlot
{
public:
    std::function<void(const T &)> setter() const
    {
        return [slot = m_slot](const T &value) { *slot = value; };
    }
    const std::optional<T> &answer() const { return *m_slot; }
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return testsupport::waitFor([slot = m_slot] { return slot->has_value(); }, timeout);
    }

private:
    std::shared_ptr<std::optional<T>> m_slot = std::make_shared<std::optional<T>>();
};

// Runs a test script in `view`'s page and answers its value, or nothing when none came within
// `timeout` (the view itself never runs free text).
inline std::optional<QVariant> answerInPage(QWebEngineView *view, const QString &script,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const AnswerSlot<QVariant> slot;
    view->page()->runJavaScript(script, slot.setter());
    slot.wait(timeout);
    return slot.answer();
}

inline QVariant runInPage(QWebEngineView *view, const QString &script)
{
    const std::optional<QVariant> answer = answerInPage(view, script);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(QVariant());
}

// A picture on a host that takes the connection and never answers, standing for a public server so
// that the page asks for it.
class UnansweringPictureHost
{
public:
    QString pictureAddress() const { return m_host.url().toString() + QStringLiteral("figure.png"); }

private:
    testsupport::UnresponsivePort m_host;
    testsupport::PublicPeerForTesting m_public{quint16(m_host.url().port())};
};

} // namespace previewtest
