// Text from downloaded bytes whose character set nobody declared: the set is detected with uchardet
// and the bytes are converted to UTF-8 with iconv.
#pragma once

#include <QByteArray>
#include <QString>

struct uchardet;

class TWAutoString
{
public:
    TWAutoString();
    ~TWAutoString();
    TWAutoString(const TWAutoString &) = delete;
    TWAutoString &operator=(const TWAutoString &) = delete;

    // Decodes `data` with a detector of its own; null when no decoding gives text.
    static QString stringWithData(const QByteArray &data);

    // Converts `data` from the character set called `encoding` (an iconv name; empty means UTF-8).
    // Bytes that are invalid in that set are dropped, and so is a multi-byte sequence cut off by the
    // end of the data. Null when the set is unknown to iconv. NULs the conversion yields
    // are dropped (a browser drops them from a page's text; the parsers would end the page there).
    static QString stringWithData(const QByteArray &data, const QString &encoding);

    // Decodes `data` in the detected character set, falling back to plain UTF-8 (without NULs) when
    // that conversion fails. Bytes beyond ASCII that are valid UTF-8 are read as UTF-8 whatever
    // the detector says. One call at a time per object.
    QString stringFromData(const QByteArray &data);

    // The character-set name the detector gives for `data`; empty when it is not confident.
    QString detectedEncoding(const QByteArray &data);

private:
    uchardet *m_detector;
};
