/*
 * Converts a page between its rowid vector and the page blob, and edits the rowids in place while
 * keeping their order. The range methods copy a run of rowids between two different pages. Bounds
 * are checked only by assertions, so callers must pass positions inside the page.
 */
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewPage.h"

#include <QtEndian>

#include <cstring>

QByteArray VeskDatabaseViewPage::serialize() const
{
    // Two rowids give a 16-byte blob; none give an empty but non-null array.
    if (m_rowids.empty())
        return QByteArray("", 0); // an empty page is a zero-length blob, not NULL
    QByteArray data(qsizetype(m_rowids.size() * sizeof(qint64)), Qt::Uninitialized);
    qToLittleEndian<qint64>(m_rowids.data(), qsizetype(m_rowids.size()), data.data());
    return data;
}

void VeskDatabaseViewPage::deserialize(const QByteArray &data)
{
    // A 20-byte blob gives 2 rowids, and its last 4 bytes are dropped.
    const size_t count = size_t(data.size()) / sizeof(qint64);
    m_rowids.resize(count);
    // Returning here means the conversion is never called with an empty vector's data pointer.
    if (count == 0)
        return;
    qFromLittleEndian<qint64>(data.constData(), qsizetype(count), m_rowids.data());
}

void VeskDatabaseViewPage::insertRowid(qint64 rowid, quint32 index)
{
    assert(index <= m_rowids.size());
    m_rowids.insert(m_rowids.begin() + index, rowid);
}

void VeskDatabaseViewPage::removeRowidAtIndex(quint32 index)
{
    assert(index < m_rowids.size());
    m_rowids.erase(m_rowids.begin() + index);
}

void VeskDatabaseViewPage::removeRange(quint32 location, quint32 length)
{
    // Written as length <= size - location so that location + length cannot wrap around in 32
    // bits.
    assert(location <= m_rowids.size() && length <= m_rowids.size() - location);
    m_rowids.erase(m_rowids.begin() + location, m_rowids.begin() + location + length);
}

void VeskDatabaseViewPage::appendRange(quint32 location, quint32 length, const VeskDatabaseViewPage &other)
{
    // The range's iterators point into the other page's vector; taken from this page's own vector,
    // the insertion could reallocate it while still reading from it.
    assert(&other != this);
    assert(location <= other.m_rowids.size() && length <= other.m_rowids.size() - location);
    const auto first = other.m_rowids.begin() + location;
    m_rowids.insert(m_rowids.end(), first, first + length);
}

void VeskDatabaseViewPage::prependRange(quint32 location, quint32 length, const VeskDatabaseViewPage &other)
{
    assert(&other != this);
    assert(location <= other.m_rowids.size() && length <= other.m_rowids.size() - location);
    const auto first = other.m_rowids.begin() + location;
    m_rowids.insert(m_rowids.begin(), first, first + length);
}

bool VeskDatabaseViewPage::getIndex(quint32 *index, qint64 rowid) const
{
    for (size_t i = 0; i < m_rowids.size(); ++i) {
        if (m_rowids[i] == rowid) {
            *index = quint32(i);
            return true;
        }
    }
    *index = 0;
    return false;
}

QString VeskDatabaseViewPage::debugDescription() const
{
    QString out =
        QString::asprintf("<VeskDatabaseViewPage[%p] count=%lu {\n", static_cast<const void *>(this),
                          static_cast<unsigned long>(m_rowids.size()));
    for (size_t i = 0; i < m_rowids.size(); ++i)
        out += QString::asprintf("  %lu: %lld\n", static_cast<unsigned long>(i),
                                 static_cast<long long>(m_rowids[i]));
    out += QStringLiteral("}>");
    return out;
}
