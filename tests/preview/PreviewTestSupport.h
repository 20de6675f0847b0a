// Test-only scripts for a session page in the web engine: selecting words, running a script and
// waiting for its answer.
#pragma once

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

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

// Runs a test script in `view`'s page and answers its value (the view itself never runs free text).
inline QVariant runInPage(QWebEngineView *view, const QString &script)
{
    std::optional<QVariant> answer;
    view->page()->runJavaScript(script, [&](const QVariant &value) { answer = value; });
    EXPECT_TRUE(testsupport::waitFor([&] { return answer.has_value(); }));
    return answer.value_or(QVariant());
}

} // namespace previewtest
