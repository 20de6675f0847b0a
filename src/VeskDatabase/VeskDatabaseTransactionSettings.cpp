// The typed settings rows (extension, key) of "vesk2": the extensions' own settings and, under the
// empty extension name, the store's. A null extension name reads and writes the empty name's rows,
// but never removes them.
#include "VeskDatabase/VeskDatabaseTransactionPrivate.h"

namespace {

// One refusal text is shared by the setters and both removals.
const char *const kOutsideReadWrite = "Cannot modify database outside readwrite transaction.";

} // namespace

// `read` runs only while the statement sits on the row, so it has to take what it needs from the
// columns during the call. The answer is false for a null key, a missing statement, an error or no
// row, and then `read` is never called.
bool VeskDatabaseReadTransaction::readSetting(const QString &key, const QString &extension,
                                              const std::function<void(sqlite3_stmt *)> &read)
{
    if (key.isNull())
        return false;
    sqlite3_stmt *stmt = m_connection->veskGetDataForKeyStatement();
    if (!stmt)
        return false;
    const VeskKeyStep step(stmt, veskCollectionOrEmpty(extension), key);
    if (!gotRow(step.rc(), "veskGetDataForKeyStatement"))
        return false;
    read(stmt);
    return true;
}

bool VeskDatabaseReadTransaction::writeSetting(const QString &key, const QString &extension,
                                               const std::function<int(sqlite3_stmt *)> &bindValue)
{
    // The mode is checked before the key, so a read transaction logs the refusal even for a null
    // key.
    if (!m_isReadWriteTransaction) {
        VESK_TRANSACTION_LOG_ERROR(QLatin1String(kOutsideReadWrite));
        return false;
    }
    if (key.isNull())
        return false;
    sqlite3_stmt *stmt = m_connection->veskSetDataForKeyStatement();
    if (!stmt)
        return false;
    // The texts are declared before `use`, so they are destroyed after it and the bound bytes
    // outlive the step.
    const VeskUtf8Text extensionText(veskCollectionOrEmpty(extension));
    const VeskUtf8Text keyText(key);
    const VeskStatementUse use(stmt);
    // A value SQLite refuses at its bind (past its length limit) must not be stored as NULL.
    int rc = extensionText.bind(stmt, 1);
    if (rc == SQLITE_OK)
        rc = keyText.bind(stmt, 2);
    if (rc == SQLITE_OK)
        rc = bindValue(stmt);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
        VESK_STEP_FAILED("veskSetDataForKeyStatement", rc);
        return false;
    }
    // The disk-change flag is set only after SQLITE_DONE.
    m_connection->m_hasDiskChanges = true;
    return true;
}

bool VeskDatabaseReadTransaction::getBoolValue(bool *value, const QString &key, const QString &extension)
{
    // The bool is stored as an int. Any nonzero value reads as true, and a missing setting leaves
    // 0, so *value becomes false while the answer is false.
    int number = 0;
    const bool found = getIntValue(&number, key, extension);
    if (value)
        *value = number != 0;
    return found;
}

void VeskDatabaseReadTransaction::setBoolValue(bool value, const QString &key, const QString &extension)
{
    setIntValue(value ? 1 : 0, key, extension);
}

namespace {

// Picks the column reader at compile time; any T other than int reads a double.
template <class T> T numberColumn(sqlite3_stmt *stmt)
{
    if constexpr (std::is_same_v<T, int>)
        return sqlite3_column_int(stmt, 0);
    else
        return sqlite3_column_double(stmt, 0);
}

} // namespace

template <class T>
bool VeskDatabaseReadTransaction::getNumber(T *value, const QString &key, const QString &extension)
{
    // The value is value-initialized, so a missing setting writes 0 (or 0.0) to *value rather than
    // leaving it untouched.
    T number = T();
    const bool found =
        readSetting(key, extension, [&](sqlite3_stmt *stmt) { number = numberColumn<T>(stmt); });
    if (value)
        *value = number;
    return found;
}

bool VeskDatabaseReadTransaction::getIntValue(int *value, const QString &key, const QString &extension)
{
    return getNumber(value, key, extension);
}

void VeskDatabaseReadTransaction::setIntValue(int value, const QString &key, const QString &extension)
{
    // Every setter binds its value at parameter 3, after the extension and the key.
    writeSetting(key, extension, [value](sqlite3_stmt *stmt) { return sqlite3_bind_int(stmt, 3, value); });
}

bool VeskDatabaseReadTransaction::getDoubleValue(double *value, const QString &key, const QString &extension)
{
    return getNumber(value, key, extension);
}

void VeskDatabaseReadTransaction::setDoubleValue(double value, const QString &key, const QString &extension)
{
    writeSetting(key, extension, [value](sqlite3_stmt *stmt) { return sqlite3_bind_double(stmt, 3, value); });
}

QString VeskDatabaseReadTransaction::stringValueForKey(const QString &key, const QString &extension)
{
    // A NULL column and a missing setting both answer a null QString.
    QString value;
    readSetting(key, extension, [&](sqlite3_stmt *stmt) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        if (text)
            value = QString::fromUtf8(text, sqlite3_column_bytes(stmt, 0));
    });
    return value;
}

void VeskDatabaseReadTransaction::setStringValue(const QString &value, const QString &key,
                                                 const QString &extension)
{
    // A null string is stored as SQL NULL and an empty one as empty text. SQLITE_STATIC works
    // because the lambda captures utf8 by reference and runs inside writeSetting, before utf8 goes
    // out of scope.
    const QByteArray utf8 = value.isNull() ? QByteArray() : value.toUtf8();
    writeSetting(key, extension, [&](sqlite3_stmt *stmt) {
        if (utf8.isNull())
            return sqlite3_bind_null(stmt, 3);
        return sqlite3_bind_text(stmt, 3, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
    });
}

QByteArray VeskDatabaseReadTransaction::dataValueForKey(const QString &key, const QString &extension)
{
    QByteArray value;
    readSetting(key, extension, [&](sqlite3_stmt *stmt) {
        // A NULL column leaves a null QByteArray, the same as a missing setting.
        if (sqlite3_column_type(stmt, 0) != SQLITE_NULL)
            value = veskColumnCopy(stmt, 0);
    });
    return value;
}

void VeskDatabaseReadTransaction::setDataValue(const QByteArray &value, const QString &key,
                                               const QString &extension)
{
    writeSetting(key, extension, [&](sqlite3_stmt *stmt) { return veskBindBytes(stmt, 3, value); });
}

// A removal in a read transaction would write through a transaction that holds no write lock, so
// it is refused like the setters.
void VeskDatabaseReadTransaction::removeValueForKey(const QString &key, const QString &extension)
{
    if (!m_isReadWriteTransaction) {
        VESK_TRANSACTION_LOG_ERROR(QLatin1String(kOutsideReadWrite));
        return;
    }
    if (extension.isNull() || key.isNull())
        return;
    sqlite3_stmt *stmt = m_connection->veskRemoveForKeyStatement();
    if (!stmt)
        return;
    // The extension is bound as given; a null one has already returned.
    const VeskKeyStep step(stmt, extension, key);
    // The flag is set only on success. A failure is logged with the extension but not the key.
    if (step.rc() == SQLITE_DONE)
        m_connection->m_hasDiskChanges = true;
    else
        VESK_TRANSACTION_LOG_ERROR(
            QStringLiteral("Error executing 'veskRemoveForKeyStatement': %1 %2, extension(%3)")
                .arg(step.rc())
                .arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db)), extension));
}

void VeskDatabaseReadTransaction::removeAllValuesForExtension(const QString &extension)
{
    if (!m_isReadWriteTransaction) {
        VESK_TRANSACTION_LOG_ERROR(QLatin1String(kOutsideReadWrite));
        return;
    }
    if (extension.isNull())
        return;
    sqlite3_stmt *stmt = m_connection->veskRemoveExtensionStatement();
    if (!stmt)
        return;
    const VeskUtf8Text extensionText(extension);
    const VeskStatementUse use(stmt);
    // The extension is the statement's only parameter.
    int rc = extensionText.bind(stmt, 1);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    // SQLITE_DONE also comes back when there were no rows to remove, so the flag is set then as
    // well.
    if (rc == SQLITE_DONE)
        m_connection->m_hasDiskChanges = true;
    else
        VESK_TRANSACTION_LOG_ERROR(
            QStringLiteral("Error executing 'veskRemoveExtensionStatement': %1 %2, extension(%3)")
                .arg(rc)
                .arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db)), extension));
}
