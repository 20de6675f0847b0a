// Store-internal: text in and out of SQLite statements.
#pragma once

#include <QString>

#include <optional>

struct sqlite3_stmt;

// Binds UTF-8 text with its byte length; SQLite keeps its own copy.
int veskBindText(sqlite3_stmt *stmt, int index, const QString &text);

// The column's text, or nothing when it is not valid UTF-8.
std::optional<QString> veskColumnText(sqlite3_stmt *stmt, int column);
