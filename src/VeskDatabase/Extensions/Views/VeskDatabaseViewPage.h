// One page of a view: an ordered run of store rowids of one group. A group's rows are cut into
// pages (at most 50 rowids each after a commit) so that a changed row rewrites one small blob, never
// a whole group. The stored form (the page blob) is the rowids as little-endian signed 64-bit
// integers, packed one after another, with no header.
//
// A page is a plain mutable value; connections share a page object between their pending changes
// and their page cache and change it in place, and hand other connections copies.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cassert>
#include <memory>
#include <vector>

class VeskDatabaseViewPage
{
public:
    // Walk from the last rowid to the first.
    static constexpr int EnumerationReverse = 2;

    VeskDatabaseViewPage() = default;
    explicit VeskDatabaseViewPage(quint32 capacity) { m_rowids.reserve(capacity); }

    // The page blob.
    QByteArray serialize() const;
    // Replaces the contents with the blob's rowids: length / 8 of them, any remaining bytes ignored.
    void deserialize(const QByteArray &data);

    quint32 count() const { return quint32(m_rowids.size()); }
    // `index` must be below count().
    qint64 rowidAtIndex(quint32 index) const
    {
        assert(index < m_rowids.size());
        return m_rowids[index];
    }

    void addRowid(qint64 rowid) { m_rowids.push_back(rowid); }
    // Before position `index`; `index` == count() appends.
    void insertRowid(qint64 rowid, quint32 index);
    void removeRowidAtIndex(quint32 index);
    void removeRange(quint32 location, quint32 length);
    void removeAllRowids() { m_rowids.clear(); }
    // The other page's rowids of that range, in order, at the end or at the front of this one.
    void appendRange(quint32 location, quint32 length, const VeskDatabaseViewPage &other);
    void prependRange(quint32 location, quint32 length, const VeskDatabaseViewPage &other);

    // The position of the first equal rowid (a linear search); false and 0 when absent.
    bool getIndex(quint32 *index, qint64 rowid) const;

    // `block(rowid, index, stop)` for each rowid of the range [location, location + length), in
    // order or (options & EnumerationReverse) backwards, until it sets `stop`. Each rowid comes
    // with its own index.
    template <class Block>
    void enumerateRowids(int options, quint32 location, quint32 length, Block &&block) const
    {
        assert(location <= m_rowids.size() && length <= m_rowids.size() - location);
        bool stop = false;
        if (options & EnumerationReverse) {
            for (quint32 i = location + length; i > location && !stop; --i)
                block(m_rowids[i - 1], i - 1, stop);
        } else {
            for (quint32 i = location; i < location + length && !stop; ++i)
                block(m_rowids[i], i, stop);
        }
    }
    template <class Block> void enumerateRowids(int options, Block &&block) const
    {
        enumerateRowids(options, 0, count(), std::forward<Block>(block));
    }
    template <class Block> void enumerateRowids(Block &&block) const
    {
        enumerateRowids(0, 0, count(), std::forward<Block>(block));
    }

    // "<VeskDatabaseViewPage[address] count=n {" then one line "  index: rowid" per rowid, then "}>".
    QString debugDescription() const;

    friend bool operator==(const VeskDatabaseViewPage &a, const VeskDatabaseViewPage &b)
    {
        return a.m_rowids == b.m_rowids;
    }

private:
    std::vector<qint64> m_rowids;
};

using VeskDatabaseViewPagePtr = std::shared_ptr<VeskDatabaseViewPage>;
