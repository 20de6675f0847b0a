#include "Models/EvernoteTemplate.h"

#include <QFile>

#include <mstch/mstch.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>

namespace {
const QString kTemplateErrorDomain = QStringLiteral("EvernoteTemplateError");
}

const QString &EvernoteTemplate::sharedTemplate()
{
    static QString text;
    static std::once_flag once;
    std::call_once(once, [] {
        QFile file(QStringLiteral(":/templates/note.enml.mustache"));
        if (file.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(file.readAll());
    });
    return text;
}

QString EvernoteTemplate::render(const QString &text, QString content)
{
    // Rendered around a non-empty content the template comes out as a text before it, the content
    // and a text after it, unless it escapes the content, uses it twice or more, or tests it. Such a
    // template renders two markers (with characters escaping would change) each as that one text
    // around the marker; the content is then put between the two texts, rather than copying a body
    // of megabytes into UTF-8, through the renderer and back. Any other template is rendered whole.
    static const std::string marker = "<&tarnwick-note-content-a&>";
    static const std::string otherMarker = "<&tarnwick-note-content-b&>";
    const std::string source = text.toStdString();
    if (!content.isEmpty()) {
        const std::string around = mstch::render(source, mstch::map{{"content", marker}});
        const size_t at = around.find(marker);
        if (at != std::string::npos) {
            const std::string_view before(around.data(), at);
            const std::string_view after(around.data() + at + marker.size());
            const std::string aroundOther = mstch::render(source, mstch::map{{"content", otherMarker}});
            if (aroundOther.size() == around.size() && aroundOther.starts_with(before) &&
                aroundOther.ends_with(after) &&
                aroundOther.compare(at, otherMarker.size(), otherMarker) == 0) {
                const QString head = QString::fromUtf8(before);
                const QString tail = QString::fromUtf8(after);
                // Grown where it lies when the content is ours alone (prepending would copy it).
                const qsizetype bodySize = content.size();
                content.resize(head.size() + bodySize + tail.size());
                QChar *const data = content.data();
                std::memmove(data + head.size(), data, size_t(bodySize) * sizeof(QChar));
                std::copy(head.cbegin(), head.cend(), data);
                std::copy(tail.cbegin(), tail.cend(), data + head.size() + bodySize);
                return content;
            }
        }
    }
    return QString::fromStdString(mstch::render(source, mstch::map{{"content", content.toStdString()}}));
}

QString EvernoteTemplate::renderWithContent(QString content, platform::Error *error)
{
    if (content.isNull())
        throw platform::Exception(platform::kInvalidArgumentException,
                                  QStringLiteral("content cannot be nil!"));
    const QString &text = sharedTemplate();
    if (text.isNull()) {
        if (error)
            *error = platform::Error(
                kTemplateErrorDomain, 1,
                {{platform::kLocalizedDescriptionKey, QStringLiteral("The note template is missing.")}});
        return {};
    }
    try {
        return render(text, std::move(content));
    } catch (const std::exception &failure) {
        if (error)
            *error =
                platform::Error(kTemplateErrorDomain, 2,
                                {{platform::kLocalizedDescriptionKey, QString::fromUtf8(failure.what())}});
        return {};
    }
}
