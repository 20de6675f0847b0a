// Small types that every part of the store views shares: the kinds of view callbacks, the kinds of
// change records, and the "no position" value.
#pragma once

#include <QtGlobal>

// What a view callback is given besides collection and key; the same numbers serve the grouping,
// sorting, filtering and range-finding callbacks.
enum class ViewBlockType : qint32
{
    Key = 1,
    Object = 2,
    Metadata = 3,
    Row = 4,
};

// Whether a callback of the kind reads the row's object, or its metadata.
constexpr bool viewBlockTypeNeedsObject(ViewBlockType type)
{
    return type == ViewBlockType::Object || type == ViewBlockType::Row;
}
constexpr bool viewBlockTypeNeedsMetadata(ViewBlockType type)
{
    return type == ViewBlockType::Metadata || type == ViewBlockType::Row;
}

// Section changes use only Insert and Delete.
enum class ViewChangeType : qint32
{
    Insert = 1,
    Delete = 2,
    Move = 3,
    Update = 4,
};

// The bits of a row change's `changes`. Dependency marks an update that a neighbouring row caused.
struct ViewChangedParts
{
    enum : qint32
    {
        Object = 1,
        Metadata = 2,
        Dependency = 4,
    };
};

// "No position" in change records and in the answers of views and mappings. List screens and
// stored snapshots of the mappings know this number, so it stays the same on every platform.
constexpr quint32 ViewNotFound = 2147483647;

// A run of indexes of one group; a failed search is {ViewNotFound, 0}.
struct ViewRange
{
    quint32 location = ViewNotFound;
    quint32 length = 0;

    friend bool operator==(const ViewRange &, const ViewRange &) = default;
};

// Enumeration options of a view's group; only the reverse bit changes anything (rows are always
// given on the calling thread, one at a time).
struct ViewEnumerationOptions
{
    enum : int
    {
        Concurrent = 1,
        Reverse = 2,
    };
};
