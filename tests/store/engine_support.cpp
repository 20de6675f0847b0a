#include "EngineTestSupport.h"

#include <stdexcept>

namespace storetest {

platform::ObjectPtr text(const QString &value)
{
    return platform::Value::make(value);
}

QString textOf(const platform::ObjectPtr &object)
{
    const auto value = std::dynamic_pointer_cast<platform::Value>(object);
    return value ? value->value().toString() : QStringLiteral("(null)");
}

TextStore::TextStore(const QString &path, const VeskDatabaseOptions &options,
                     VeskDatabaseSanitizer objectSanitizer, VeskDatabaseSanitizer metadataSanitizer)
{
    const VeskDatabaseSerializer serializer = [](const QString &, const QString &,
                                                 const platform::ObjectPtr &o) { return textOf(o).toUtf8(); };
    const auto counter = decodes;
    const VeskDatabaseDeserializer deserializer = [counter](const QString &, const QString &,
                                                            const QByteArray &bytes) -> platform::ObjectPtr {
        ++*counter;
        if (bytes == "undecodable")
            return nullptr;
        return text(QString::fromUtf8(bytes));
    };
    database = VeskDatabase::create(path, serializer, deserializer, serializer, deserializer,
                                    std::move(objectSanitizer), std::move(metadataSanitizer), options);
}

namespace {

QString keyText(const VeskCollectionKey &ck)
{
    return ck.collection() + QLatin1Char('/') + ck.key();
}

class SpyTransaction : public VeskDatabaseExtensionTransaction
{
public:
    explicit SpyTransaction(std::shared_ptr<SpyExtension> spy) : m_spy(std::move(spy)) {}
    bool prepareIfNeeded() override { return true; }
    void commitTransaction() override
    {
        if (m_spy->throwOnCommit)
            throw std::runtime_error("commit step failed");
    }
    void handleInsertObject(const platform::ObjectPtr &o, const VeskCollectionKey &ck,
                            const platform::ObjectPtr &m, qint64 rowid) override
    {
        m_spy->record(QStringLiteral("insert %1 %2 %3 %4").arg(keyText(ck), textOf(o), textOf(m)).arg(rowid));
    }
    void handleUpdateObject(const platform::ObjectPtr &o, const VeskCollectionKey &ck,
                            const platform::ObjectPtr &m, qint64 rowid) override
    {
        m_spy->record(QStringLiteral("update %1 %2 %3 %4").arg(keyText(ck), textOf(o), textOf(m)).arg(rowid));
    }
    void handleReplaceObject(const platform::ObjectPtr &o, const VeskCollectionKey &ck, qint64 rowid) override
    {
        m_spy->record(QStringLiteral("replaceObject %1 %2 %3").arg(keyText(ck), textOf(o)).arg(rowid));
    }
    void handleReplaceMetadata(const platform::ObjectPtr &m, const VeskCollectionKey &ck,
                               qint64 rowid) override
    {
        m_spy->record(QStringLiteral("replaceMetadata %1 %2 %3").arg(keyText(ck), textOf(m)).arg(rowid));
    }
    void handleTouchObjectForCollectionKey(const VeskCollectionKey &ck, qint64 rowid) override
    {
        m_spy->record(QStringLiteral("touchObject %1 %2").arg(keyText(ck)).arg(rowid));
    }
    void handleTouchMetadataForCollectionKey(const VeskCollectionKey &ck, qint64 rowid) override
    {
        m_spy->record(QStringLiteral("touchMetadata %1 %2").arg(keyText(ck)).arg(rowid));
    }
    void handleRemoveObjectForCollectionKey(const VeskCollectionKey &ck, qint64 rowid) override
    {
        m_spy->record(QStringLiteral("remove %1 %2").arg(keyText(ck)).arg(rowid));
    }
    void handleRemoveObjectsForKeys(const QStringList &keys, const QString &collection,
                                    const std::vector<qint64> &rowids) override
    {
        m_spy->record(
            QStringLiteral("removeMany %1 %2 %3").arg(collection).arg(keys.size()).arg(rowids.size()));
    }
    void handleRemoveAllObjectsInAllCollections() override { m_spy->record(QStringLiteral("removeAll")); }

private:
    std::shared_ptr<SpyExtension> m_spy;
};

class SpyConnection : public VeskDatabaseExtensionConnection
{
public:
    explicit SpyConnection(std::shared_ptr<SpyExtension> spy) : m_spy(std::move(spy)) {}
    std::shared_ptr<VeskDatabaseExtension> extension() const override { return m_spy; }
    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadTransaction(VeskDatabaseReadTransaction &) override
    {
        return std::make_shared<SpyTransaction>(m_spy);
    }
    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadWriteTransaction(VeskDatabaseReadWriteTransaction &) override
    {
        return std::make_shared<SpyTransaction>(m_spy);
    }

private:
    std::shared_ptr<SpyExtension> m_spy;
};

} // namespace

std::shared_ptr<VeskDatabaseExtensionConnection>
SpyExtension::newConnection(const std::shared_ptr<VeskDatabaseConnection> &)
{
    return std::make_shared<SpyConnection>(std::static_pointer_cast<SpyExtension>(shared_from_this()));
}

void SpyExtension::record(const QString &line)
{
    std::lock_guard lock(m_mutex);
    m_calls << line;
}

QStringList SpyExtension::takeCalls()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_calls, {});
}

} // namespace storetest
