#include "TWAutoString.h"

#include <QStringDecoder>

#include <uchardet/uchardet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <new>
#include <vector>

namespace {

class Converter
{
public:
    explicit Converter(const QByteArray &fromCharset) : m_handle(iconv_open("UTF-8", fromCharset.constData()))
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

// How the bytes read as strict UTF-8 (no overlong forms, surrogates or code points beyond
// U+10FFFF). A sequence cut off by the end of the bytes is not held against them: it is left out of
// `validLength`, as a download cut short loses only its last character.
struct UTF8Check
{
    bool valid = true;
    bool multibyte = false; // holds at least one character beyond ASCII
    qsizetype validLength = 0;
};

UTF8Check checkUTF8(QByteArrayView bytes)
{
    UTF8Check check;
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const uchar lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length;
        uchar low = 0x80;
        uchar high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // no overlong forms
            else if (lead == 0xED)
                high = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            check.valid = false;
            return check;
        }
        for (int k = 1; k < length; ++k) {
            if (i + k == size) {
                check.validLength = i; // cut off by the end
                return check;
            }
            const uchar c = p[i + k];
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
                check.valid = false;
                return check;
            }
        }
        check.multibyte = true;
        i += length;
    }
    check.validLength = size;
    return check;
}

// A page's text without its NULs: a browser drops them from a page's text, and the parsers behind
// the conversions would end the page at the first one.
QString withoutNuls(QString text)
{
    text.remove(QChar(0));
    return text;
}

// The UTF-8 text of the bytes without their NULs and without a sequence cut off at the end; null
// when they are not valid UTF-8.
QString utf8WithoutNuls(const QByteArray &data)
{
    const UTF8Check check = checkUTF8(data);
    if (!check.valid)
        return {};
    const QString text = withoutNuls(QString::fromUtf8(QByteArrayView(data).first(check.validLength)));
    return text.isEmpty() ? QStringLiteral("") : text;
}

// "UTF-16LE" or "UTF-16BE" when the bytes plainly are UTF-16: in their first few KB, many of the
// bytes at one parity are NULs, as markup and Latin text have in UTF-16, and hardly any at the other
// (a Chinese or Japanese character whose low byte is 0 puts one there), and the bytes decode as such.
// Text that is mostly Chinese or Japanese has NULs only in its markup. A NUL here and there is no
// sign of UTF-16. Empty otherwise.
QByteArray plainUTF16(const QByteArray &data)
{
    constexpr qsizetype kSample = 4096;
    const qsizetype fewestNuls = 8;
    const qsizetype pairs = std::min(data.size(), kSample) / 2;
    qsizetype nulFirst = 0;
    qsizetype nulSecond = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        nulFirst += data[2 * i] == '\0';
        nulSecond += data[2 * i + 1] == '\0';
    }
    auto plainly = [pairs, fewestNuls](qsizetype nuls, qsizetype others) {
        return nuls >= std::min(fewestNuls, pairs) && nuls * 5 >= pairs && others * 4 <= nuls;
    };
    auto decodes = [&data, pairs](QStringConverter::Encoding encoding) {
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
        const QString text = decoder(QByteArrayView(data).first(2 * pairs));
        // The sample may end inside a surrogate pair.
        return !decoder.hasError() || (!text.isEmpty() && text.back() == QChar::ReplacementCharacter);
    };
    if (pairs >= 2 && plainly(nulSecond, nulFirst) && decodes(QStringConverter::Utf16LE))
        return QByteArrayLiteral("UTF-16LE");
    if (pairs >= 2 && plainly(nulFirst, nulSecond) && decodes(QStringConverter::Utf16BE))
        return QByteArrayLiteral("UTF-16BE");
    return {};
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
    QString encoding = detectedEncoding(data);
    // Without a byte-order mark the detector takes UTF-16 markup for a single-byte set, which read
    // as a page of NULs between the characters.
    if (!encoding.startsWith(QLatin1String("UTF-16"), Qt::CaseInsensitive) &&
        !encoding.startsWith(QLatin1String("UTF-32"), Qt::CaseInsensitive)) {
        if (const QByteArray utf16 = plainUTF16(data); !utf16.isEmpty())
            encoding = QString::fromLatin1(utf16);
    }
    // The detector takes some valid UTF-8 pages for a single-byte set (a lone "·" in an English page
    // reads as Thai to it). Text beyond ASCII that is valid UTF-8 is, in practice, never anything
    // else, so such bytes are UTF-8 whatever the guess. Pure ASCII keeps the guess: some sets
    // (ISO-2022-JP, HZ) are written in ASCII bytes.
    if (encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0) {
        const UTF8Check check = checkUTF8(data);
        if (check.valid && check.multibyte)
            return utf8WithoutNuls(data);
    }
    const QString converted = stringWithData(data, encoding);
    if (!converted.isNull())
        return converted;
    // Plain ASCII would be the last resort, but ASCII is a subset of UTF-8: bytes that fail as UTF-8
    // can never pass as ASCII, so the UTF-8 attempt is the whole fallback.
    return utf8WithoutNuls(data);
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
            // EINVAL: the input ends inside a multi-byte sequence, as a download cut short does.
            // Only that last character is lost.
            break;
        }
    }

    const QString text = withoutNuls(QString::fromUtf8(output.data(), qsizetype(written)));
    return text.isEmpty() ? QStringLiteral("") : text;
}
