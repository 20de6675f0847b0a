// Which window of a long group a mappings object shows as its section: measured from one end of
// the group (the pin), starting `offset` rows away from it, `length` rows long. A fixed range keeps
// its place relative to the pin; a flexible one follows the rows it shows as rows come and go
// around it, within `minLength` and `maxLength`. A plain value: the mappings and the change
// pipeline replace a stored range with a changed copy, never change it in place.
#pragma once

#include <QtGlobal>

#include <optional>

enum class ViewRangePin : qint32
{
    Beginning = 0,
    End = 1,
};

// Which edge of a flexible range takes in a row inserted exactly at it.
struct ViewRangeGrowth
{
    enum : qint32
    {
        GrowNone = 0,
        GrowAtPin = 1,
        GrowAwayFromPin = 2,
        GrowBothSides = 3,
    };
};

class VeskDatabaseViewRangeOptions
{
public:
    // None for length 0. A pin other than 0 or 1 counts as End.
    static std::optional<VeskDatabaseViewRangeOptions> fixedRange(quint32 length, quint32 offset, qint32 pin);
    static std::optional<VeskDatabaseViewRangeOptions> fixedRange(quint32 length, quint32 offset,
                                                                  ViewRangePin pin)
    {
        return fixedRange(length, offset, qint32(pin));
    }
    // The same, flexible, without an upper bound.
    static std::optional<VeskDatabaseViewRangeOptions> flexibleRange(quint32 length, quint32 offset,
                                                                     qint32 pin);
    static std::optional<VeskDatabaseViewRangeOptions> flexibleRange(quint32 length, quint32 offset,
                                                                     ViewRangePin pin)
    {
        return flexibleRange(length, offset, qint32(pin));
    }

    bool isFixedRange() const { return m_isFixedRange; }
    bool isFlexibleRange() const { return !m_isFixedRange; }
    quint32 length() const { return m_length; }
    quint32 offset() const { return m_offset; }
    ViewRangePin pin() const { return m_pin; }
    quint32 maxLength() const { return m_maxLength; }
    quint32 minLength() const { return m_minLength; }
    qint32 growOptions() const { return m_growOptions; }

    // Never below minLength.
    void setMaxLength(quint32 maxLength);
    // Never above maxLength.
    void setMinLength(quint32 minLength);
    // A value above GrowBothSides is taken as GrowAtPin.
    void setGrowOptions(qint32 growOptions);

    VeskDatabaseViewRangeOptions copyWithNewLength(quint32 length) const;
    VeskDatabaseViewRangeOptions copyWithNewOffset(quint32 offset) const;
    VeskDatabaseViewRangeOptions copyWithNewLength(quint32 length, quint32 offset) const;
    // Pinned to the other end: the same range seen in a group shown last-first.
    VeskDatabaseViewRangeOptions copyAndReverse() const;

    friend bool operator==(const VeskDatabaseViewRangeOptions &,
                           const VeskDatabaseViewRangeOptions &) = default;

private:
    VeskDatabaseViewRangeOptions() = default;
    static std::optional<VeskDatabaseViewRangeOptions> make(bool fixed, quint32 length, quint32 offset,
                                                            qint32 pin);

    bool m_isFixedRange = true;
    quint32 m_length = 0;
    quint32 m_offset = 0;
    ViewRangePin m_pin = ViewRangePin::Beginning;
    quint32 m_maxLength = 0;
    quint32 m_minLength = 0;
    qint32 m_growOptions = ViewRangeGrowth::GrowAtPin;
};
