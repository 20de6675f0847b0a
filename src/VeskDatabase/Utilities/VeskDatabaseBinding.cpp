/*
 * Converts text between QString and SQLite's UTF-8 columns, treating keys and stored values
 * differently. Text in the key role that is not valid UTF-16 is logged and refused, while value
 * text is still encoded, and `veskStoredValue` gives the QString such a value becomes. Column text
 * that fails to decode as UTF-8 comes back as no value. `veskPlaceholders` builds the "?" list of
 * an IN clause.
 */
#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"

#include "VeskDatabase/Utilities/VeskDatabaseLog.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include <sqlite3.h>

int veskRefuseInvalidText(const QString &text)
{
    QStringList units;
    for (const QChar c : text)
        units.append(QString::number(c.unicode(), 16));
    VESK_UNIT_LOG_ERROR("VeskDatabase", QStringLiteral("Text that is not valid UTF-16 is no key or collection "
                                                       "(UTF-16 units: %1)")
                                            .arg(units.join(QLatin1Char(' '))));
    return kVeskInvalidTextResult;
}

QByteArray veskValueUtf8(const QString &text)
{
    if (text.isValidUtf16())
        return text.toUtf8();
    // QString::toUtf8 writes '?' in its place, a character the text may hold anyway.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    return encoder.encode(text);
}

QString veskStoredValue(const QString &text)
{
    return text.isValidUtf16() ? text : QString::fromUtf8(veskValueUtf8(text));
}

int veskBindText(sqlite3_stmt *stmt, int index, const QString &text, VeskTextRole role)
{
    if (role == VeskTextRole::Key && !text.isValidUtf16())
        return veskRefuseInvalidText(text);
    // Keys are valid UTF-16 here, so the plain conversion loses nothing.
    const QByteArray utf8 = role == VeskTextRole::Key ? text.toUtf8() : veskValueUtf8(text);
    // The UTF-8 bytes die with this call, so SQLite must copy them.
    return sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

std::optional<QString> veskColumnText(sqlite3_stmt *stmt, int column)
{
    // The text is fetched before its byte count, so the count measures the UTF-8 form.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    const int length = sqlite3_column_bytes(stmt, column);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes, length));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QByteArray veskColumnCopy(sqlite3_stmt *stmt, int column)
{
    const void *bytes = sqlite3_column_blob(stmt, column);
    const int size = sqlite3_column_bytes(stmt, column);
    // Empty content, even a NULL column, still gives a non-null array.
    return size > 0 ? QByteArray(static_cast<const char *>(bytes), size) : QByteArray("", 0);
}

QString veskPlaceholders(size_t count)
{
    QString text = QStringLiteral("?");
    text.reserve(int(count) * 3);
    // For example, a count of 3 gives "?, ?, ?".
    for (size_t i = 1; i < count; ++i)
        text += QStringLiteral(", ?");
    return text;
}
