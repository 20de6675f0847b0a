#include "Models/EvernoteTemplate.h"

#include <QFile>

#include <mstch/mstch.hpp>

#include <exception>
#include <mutex>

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

QString EvernoteTemplate::renderWithContent(const QString &content, platform::Error *error)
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
        const mstch::map context{{"content", content.toStdString()}};
        return QString::fromStdString(mstch::render(text.toStdString(), context));
    } catch (const std::exception &failure) {
        if (error)
            *error =
                platform::Error(kTemplateErrorDomain, 2,
                                {{platform::kLocalizedDescriptionKey, QString::fromUtf8(failure.what())}});
        return {};
    }
}
