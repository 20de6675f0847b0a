#include "webcontent/TWTidy.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <QStringDecoder>

#include <cerrno>
#include <vector>

namespace {

TidyDoc doc(const void *p)
{
    return static_cast<TidyDoc>(p);
}

QString bufferText(const TidyBuffer &buffer)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(buffer.bp), qsizetype(buffer.size));
}

} // namespace

TWTidy::TWTidy() = default;

TWTidy::TWTidy(int inputFormat, int outputFormat, const QVariantMap &options)
{
    m_doc = tidyCreate();
    // Diagnostics, including those about rejected options, go to the buffer, never to stderr. The
    // buffer lives as long as the document, which keeps a pointer to it.
    m_errors = std::make_unique<TidyBuffer>();
    tidyBufInit(m_errors.get());
    tidySetErrorBuffer(doc(m_doc), m_errors.get());
    if (inputFormat == TWTidyFormatXML)
        tidyOptSetBool(doc(m_doc), TidyXmlTags, yes);
    tidyOptSetBool(doc(m_doc), TidyForceOutput, yes);
    switch (outputFormat) {
    case TWTidyFormatHTML:
        tidyOptSetBool(doc(m_doc), TidyHtmlOut, yes);
        break;
    case TWTidyFormatXML:
        tidyOptSetBool(doc(m_doc), TidyXmlOut, yes);
        break;
    case TWTidyFormatXHTML:
        tidyOptSetBool(doc(m_doc), TidyXhtmlOut, yes);
        break;
    default:
        break;
    }
    try {
        setOptions(options);
    } catch (...) {
        tidyRelease(doc(m_doc));
        m_doc = nullptr;
        tidyBufFree(m_errors.get());
        throw;
    }
}

TWTidy::~TWTidy()
{
    if (m_doc)
        tidyRelease(doc(m_doc));
    m_doc = nullptr;
    if (m_errors)
        tidyBufFree(m_errors.get());
}

std::unique_ptr<TWTidy> TWTidy::tidy()
{
    return std::unique_ptr<TWTidy>(new TWTidy());
}

void TWTidy::setOptions(const QVariantMap &options)
{
    if (!m_doc)
        return;
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        const QString value = it.value().toString();
        if (!tidyOptParseValue(doc(m_doc), it.key().toUtf8().constData(), value.toUtf8().constData())) {
            throw platform::Exception(platform::kInvalidArgumentException,
                                      QStringLiteral("tidyOptParseValue(%1, %2) should return YES, now return NO")
                                          .arg(it.key(), value));
        }
    }
}

QString TWTidy::cleanHTML(const QString &html, platform::Error *error)
{
    auto fail = [error](int code, const QString &description) {
        if (error)
            *error = platform::Error(TWTidyErrorDomain, code, {{platform::kLocalizedDescriptionKey, description}});
        return QString();
    };
    if (!m_doc || html.isNull())
        return fail(-EINVAL, QString());

    tidyBufClear(m_errors.get());
    // This tidy build refuses the spelling "utf-8".
    tidySetInCharEncoding(doc(m_doc), "utf8");
    tidySetOutCharEncoding(doc(m_doc), "utf8");

    // tidy reads a C string: a NUL inside the page would silently cut off everything after it.
    QByteArray input = html.toUtf8();
    input.replace('\0', QByteArray());

    int rc = tidyParseString(doc(m_doc), input.constData());
    if (rc < 0)
        return fail(rc, bufferText(*m_errors));
    rc = tidyCleanAndRepair(doc(m_doc));
    if (rc < 0)
        return fail(rc, bufferText(*m_errors));

    uint size = 0;
    tidySaveString(doc(m_doc), nullptr, &size);
    std::vector<char> output(size, 0);
    if (size > 0) {
        rc = tidySaveString(doc(m_doc), reinterpret_cast<tmbstr>(output.data()), &size);
        if (rc < 0)
            return fail(rc, bufferText(*m_errors));
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder(QByteArrayView(output.data(), qsizetype(size)));
    if (decoder.hasError())
        return QString();
    if (result.isNull())
        result = QLatin1String("");
    return result;
}
