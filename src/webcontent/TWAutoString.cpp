#include "TWAutoString.h"

#include <QStringDecoder>

#include <uchardet/uchardet.h>

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <new>
#include <vector>

namespace {

class Converter
{
public:
    explicit Converter(const QByteArray &fromCharset)
        : m_handle(iconv_open("UTF-8", fromCharset.constData()))
    {
    }
    ~Converter()
    {
        if (isValid())
            iconv_close(m_handle);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool isValid() const { return m_handle != reinterpret_cast<iconv_t>(-1); }
    iconv_t handle() const { return m_handle; }

private:
    iconv_t m_handle;
};

// Strict UTF-8 of the bytes before the first NUL; null when they are not valid UTF-8.
QString utf8UpToNul(const QByteArray &data)
{
    const qsizetype nul = data.indexOf('\0');
    const QByteArrayView bytes(data.constData(), nul < 0 ? data.size() : nul);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text.isEmpty() ? QStringLiteral("") : text;
}

} // namespace

TWAutoString::TWAutoString() : m_detector(uchardet_new())
{
    if (!m_detector)
        throw std::bad_alloc();
}

TWAutoString::~TWAutoString()
{
    uchardet_delete(m_detector);
}

QString TWAutoString::stringWithData(const QByteArray &data)
{
    TWAutoString decoder;
    return decoder.stringFromData(data);
}

QString TWAutoString::detectedEncoding(const QByteArray &data)
{
    uchardet_handle_data(m_detector, data.constData(), size_t(data.size()));
    uchardet_data_end(m_detector);
    const QString name = QString::fromLatin1(uchardet_get_charset(m_detector));
    uchardet_reset(m_detector);
    return name;
}

QString TWAutoString::stringFromData(const QByteArray &data)
{
    const QString converted = stringWithData(data, detectedEncoding(data));
    if (!converted.isNull())
        return converted;
    // Plain ASCII would be the last resort, but ASCII is a subset of UTF-8: bytes that fail as UTF-8
    // can never pass as ASCII, so the UTF-8 attempt is the whole fallback.
    return utf8UpToNul(data);
}

QString TWAutoString::stringWithData(const QByteArray &data, const QString &encoding)
{
    // An unconfident detector answers with the empty name. iconv would read that as the process
    // locale, which is plain ASCII in a program that never set one; UTF-8 is what the web defaults to.
    const QByteArray charset = encoding.isEmpty() ? QByteArrayLiteral("UTF-8") : encoding.toLatin1();
    Converter converter(charset);
    if (!converter.isValid())
        return {};

    std::vector<char> output;
    try {
        output.resize(size_t(data.size()) + 1);
    } catch (const std::bad_alloc &) {
        return {};
    }

    char *in = const_cast<char *>(data.constData());
    size_t inLeft = size_t(data.size());
    size_t written = 0;
    while (inLeft > 0) {
        char *out = output.data() + written;
        size_t outLeft = output.size() - written;
        const size_t result = iconv(converter.handle(), &in, &inLeft, &out, &outLeft);
        const int error = errno;
        written = size_t(out - output.data());
        if (result != size_t(-1))
            break;
        if (error == E2BIG) {
            try {
                output.resize(output.size() + inLeft);
            } catch (const std::bad_alloc &) {
                return {};
            }
        } else if (error == EILSEQ) {
            // glibc has no switch for dropping invalid input (its //IGNORE suffix still stops with
            // EILSEQ), so the offending byte is skipped here and the conversion goes on after it.
            ++in;
            --inLeft;
        } else {
            // EINVAL: the input ends inside a multi-byte sequence.
            return {};
        }
    }

    const size_t length = strnlen(output.data(), written);
    if (length == 0)
        return QStringLiteral("");
    return QString::fromUtf8(output.data(), qsizetype(length));
}
