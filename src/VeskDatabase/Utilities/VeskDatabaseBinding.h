// Store-internal: values in and out of SQLite statements. Parameters are bound from the caller's
// own bytes where they outlive the step (short texts from a stack buffer), and columns are read
// without copies where the reader is done before the next step.
#pragma once

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <optional>

// Text that is not valid UTF-16 (an unpaired surrogate) has no UTF-8 form. As a key or a
// collection it is refused, logged and not bound (what binding then answers is below): the
// replacement character put in its place would make keys that differ only there one key. Any
// other text is a value, stored with U+FFFD in place of each unpaired surrogate: refusing it would
// lose a row's index entry or edge for one odd character.
constexpr int kVeskInvalidTextResult = SQLITE_MISMATCH;
int veskRefuseInvalidText(const QString &text);

// What a text is to the store, and so what becomes of an unpaired surrogate in it.
enum class VeskTextRole
{
    Key,   // a key, a collection, an edge's file path: what names a row or a file; refused
    Value, // anything else: replaced by U+FFFD
};

// The UTF-8 bytes of a value, each unpaired surrogate as U+FFFD.
QByteArray veskValueUtf8(const QString &text);
// A value as the store gives it back: `text` itself, unless it holds an unpaired surrogate.
QString veskStoredValue(const QString &text);

// Binds UTF-8 text with its byte length; SQLite keeps its own copy.
int veskBindText(sqlite3_stmt *stmt, int index, const QString &text, VeskTextRole role = VeskTextRole::Key);

// The column's text, or nothing when it is not valid UTF-8.
std::optional<QString> veskColumnText(sqlite3_stmt *stmt, int column);

// A blob column wrapped without copying; valid until the next step or reset.
inline QByteArray veskColumnBytes(sqlite3_stmt *stmt, int column)
{
    const void *bytes = sqlite3_column_blob(stmt, column);
    const int size = sqlite3_column_bytes(stmt, column);
    return QByteArray::fromRawData(static_cast<const char *>(bytes), size);
}

// A copy of a column's bytes: empty (not null) for a NULL column.
QByteArray veskColumnCopy(sqlite3_stmt *stmt, int column);

// A null array binds NULL; otherwise the bytes are bound without a copy and must outlive the step.
inline int veskBindBytes(sqlite3_stmt *stmt, int index, const QByteArray &bytes)
{
    if (bytes.isNull())
        return sqlite3_bind_null(stmt, index);
    return sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
}

// "?, ?, ..., ?" with `count` marks.
QString veskPlaceholders(size_t count);

// A reference to the caller's own string when it is not null: no copy on every row.
inline const QString &veskCollectionOrEmpty(const QString &collection)
{
    static const QString empty = QStringLiteral("");
    return collection.isNull() ? empty : collection;
}

// UTF-8 bytes of a collection or key, kept valid until the statement that binds them without a
// copy is reset. Short texts stay on the stack.
class VeskUtf8Text
{
public:
    explicit VeskUtf8Text(const QString &text, VeskTextRole role = VeskTextRole::Key)
    {
        const qsizetype n = text.size();
        if (n + 1 <= qsizetype(sizeof(m_stack))) {
            const QChar *in = text.constData();
            qsizetype i = 0;
            for (; i < n && in[i].unicode() < 0x80; ++i)
                m_stack[i] = char(in[i].unicode());
            if (i == n) {
                m_data = m_stack;
                m_size = int(n);
                return;
            }
        }
        if (role == VeskTextRole::Key && !text.isValidUtf16()) {
            m_invalid = text;
            return;
        }
        m_heap = role == VeskTextRole::Key ? text.toUtf8() : veskValueUtf8(text);
        m_data = m_heap.constData();
        m_size = int(m_heap.size());
    }
    VeskUtf8Text(const VeskUtf8Text &) = delete;
    VeskUtf8Text &operator=(const VeskUtf8Text &) = delete;

    int bind(sqlite3_stmt *stmt, int index) const
    {
        if (!valid())
            return veskRefuseInvalidText(m_invalid);
        return sqlite3_bind_text(stmt, index, m_data, m_size, SQLITE_STATIC);
    }
    bool valid() const { return m_invalid.isNull(); }

private:
    char m_stack[4096];
    QByteArray m_heap;
    QString m_invalid; // the text, when it is not valid UTF-16
    const char *m_data = nullptr;
    int m_size = 0;
};

// Resets one of the connection's statements when the use ends, so it stays prepared for the next
// use, and clears its bindings: a parameter bound without a copy points into the caller's bytes,
// which go right after the use, and nothing that reads bindings between uses (a trace, the
// expanded SQL, the next use's partial rebind) may find it.
class VeskStatementUse
{
public:
    explicit VeskStatementUse(sqlite3_stmt *stmt) : m_stmt(stmt) {}
    ~VeskStatementUse()
    {
        if (!m_stmt)
            return;
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    VeskStatementUse(const VeskStatementUse &) = delete;
    VeskStatementUse &operator=(const VeskStatementUse &) = delete;

private:
    sqlite3_stmt *m_stmt;
};

// One step of one of the connection's statements with (collection, key) bound as parameters 1 and
// 2. The bytes stay valid, and the row readable, until the step object goes. A bind that fails
// skips the step, and its result is the step's.
class VeskKeyStep
{
public:
    VeskKeyStep(sqlite3_stmt *stmt, const QString &collection, const QString &key)
        : m_collection(collection), m_key(key), m_use(stmt)
    {
        m_rc = m_collection.bind(stmt, 1);
        if (m_rc == SQLITE_OK)
            m_rc = m_key.bind(stmt, 2);
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_step(stmt);
    }
    int rc() const { return m_rc; }

private:
    VeskUtf8Text m_collection;
    VeskUtf8Text m_key;
    VeskStatementUse m_use; // declared last: resets the statement before the bytes go
    int m_rc;
};

// The same with a rowid as parameter 1.
class VeskRowidStep
{
public:
    VeskRowidStep(sqlite3_stmt *stmt, qint64 rowid) : m_use(stmt)
    {
        m_rc = sqlite3_bind_int64(stmt, 1, rowid);
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_step(stmt);
    }
    int rc() const { return m_rc; }

private:
    VeskStatementUse m_use;
    int m_rc;
};
