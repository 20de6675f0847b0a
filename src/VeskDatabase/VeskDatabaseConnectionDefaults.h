// The settings every new connection copies from its database. A change reaches connections made
// afterwards only.
#pragma once

#include <QtGlobal>

class VeskDatabaseConnectionDefaults
{
public:
    // What a connection drops on a memory warning.
    enum FlushMemoryFlags
    {
        FlushMemoryCaches = 1 << 0,
        FlushMemoryStatements = 1 << 1,
    };

    bool objectCacheEnabled() const { return m_objectCacheEnabled; }
    void setObjectCacheEnabled(bool enabled) { m_objectCacheEnabled = enabled; }

    // 0 means no limit.
    quint32 objectCacheLimit() const { return m_objectCacheLimit; }
    void setObjectCacheLimit(quint32 limit) { m_objectCacheLimit = limit; }

    bool metadataCacheEnabled() const { return m_metadataCacheEnabled; }
    void setMetadataCacheEnabled(bool enabled) { m_metadataCacheEnabled = enabled; }

    quint32 metadataCacheLimit() const { return m_metadataCacheLimit; }
    void setMetadataCacheLimit(quint32 limit) { m_metadataCacheLimit = limit; }

    // 0 passes nothing to other connections, 1 the committed value, 2 a copy; anything else is 0.
    int objectPolicy() const { return m_objectPolicy; }
    void setObjectPolicy(int policy) { m_objectPolicy = validPolicy(policy); }

    int metadataPolicy() const { return m_metadataPolicy; }
    void setMetadataPolicy(int policy) { m_metadataPolicy = validPolicy(policy); }

    int autoFlushMemoryFlags() const { return m_autoFlushMemoryFlags; }
    void setAutoFlushMemoryFlags(int flags) { m_autoFlushMemoryFlags = flags; }

    static int validPolicy(int policy) { return static_cast<unsigned>(policy) <= 2 ? policy : 0; }

private:
    bool m_objectCacheEnabled = true;
    quint32 m_objectCacheLimit = 250;
    bool m_metadataCacheEnabled = true;
    quint32 m_metadataCacheLimit = 500;
    int m_objectPolicy = 0;
    int m_metadataPolicy = 0;
    int m_autoFlushMemoryFlags = FlushMemoryCaches | FlushMemoryStatements;
};
