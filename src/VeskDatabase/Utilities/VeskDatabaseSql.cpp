/*
 * Converts between QString and SQLite text: binding makes a temporary UTF-8 copy, and reading
 * decodes a column's UTF-8 strictly.
 */
#include "VeskDatabase/Utilities/VeskDatabaseSql.h"

#include <QStringDecoder>

#include <sqlite3.h>

int veskBindText(sqlite3_stmt *stmt, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes before it returns, because `utf8` is gone when
    // the function ends.
    return sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

std::optional<QString> veskColumnText(sqlite3_stmt *stmt, int column)
{
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    const int length = sqlite3_column_bytes(stmt, column);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes, length));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
