// Store-internal: how the relationship extension binds and reads the ends of an edge.
#pragma once

#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"

#include <QString>

#include <sqlite3.h>

#include <limits>
#include <optional>

// A destination as a statement parameter: a rowid as an integer, a file path as text. The column
// has no type affinity, so the one never equals the other.
class VeskRelationshipDestination
{
public:
    VeskRelationshipDestination(qint64 rowid, const QString &filePath) : m_rowid(rowid)
    {
        if (!filePath.isNull())
            m_path.emplace(filePath);
    }
    VeskRelationshipDestination(const VeskRelationshipDestination &) = delete;
    VeskRelationshipDestination &operator=(const VeskRelationshipDestination &) = delete;

    int bind(sqlite3_stmt *stmt, int index) const
    {
        return m_path ? m_path->bind(stmt, index) : sqlite3_bind_int64(stmt, index, m_rowid);
    }

private:
    qint64 m_rowid;
    std::optional<VeskUtf8Text> m_path;
};

// A "dst" column: an integer is a row's rowid, anything else a file path.
inline void veskReadRelationshipDestination(sqlite3_stmt *stmt, int column, qint64 *rowid, QString *filePath)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_INTEGER) {
        *rowid = sqlite3_column_int64(stmt, column);
        *filePath = QString();
        return;
    }
    *rowid = 0;
    *filePath = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
                                  sqlite3_column_bytes(stmt, column));
    if (filePath->isNull()) // an empty path is still a path
        *filePath = QStringLiteral("");
}

// Every text sorts after every integer: "dst" > this selects the file destinations.
inline constexpr qint64 kVeskRelationshipLargestRowid = std::numeric_limits<qint64>::max();
