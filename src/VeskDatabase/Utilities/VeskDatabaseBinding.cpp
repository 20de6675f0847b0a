#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"

#include <QStringDecoder>

#include <sqlite3.h>

int veskBindText(sqlite3_stmt *stmt, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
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

QByteArray veskColumnCopy(sqlite3_stmt *stmt, int column)
{
    const void *bytes = sqlite3_column_blob(stmt, column);
    const int size = sqlite3_column_bytes(stmt, column);
    return size > 0 ? QByteArray(static_cast<const char *>(bytes), size) : QByteArray("", 0);
}

QString veskPlaceholders(size_t count)
{
    QString text = QStringLiteral("?");
    text.reserve(int(count) * 3);
    for (size_t i = 1; i < count; ++i)
        text += QStringLiteral(", ?");
    return text;
}
