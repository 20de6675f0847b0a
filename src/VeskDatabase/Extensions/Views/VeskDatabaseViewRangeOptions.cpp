/*
 * Builds range options through two named constructors that share one helper, keeps the two length
 * bounds from crossing, and makes changed copies instead of changing a range in place. A fixed
 * range's upper bound is its length, while a flexible one starts unbounded. Both start with a
 * lower bound of 0 and growth at the pin.
 */
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewRangeOptions.h"

#include <algorithm>
#include <limits>

std::optional<VeskDatabaseViewRangeOptions> VeskDatabaseViewRangeOptions::make(bool fixed, quint32 length,
                                                                               quint32 offset, qint32 pin)
{
    // A range of no rows is refused, so every range that exists shows at least one row.
    if (length == 0)
        return std::nullopt;
    VeskDatabaseViewRangeOptions options;
    options.m_isFixedRange = fixed;
    options.m_length = length;
    options.m_offset = offset;
    // Only 0 gives Beginning; 1, 7 or -1 all give End.
    options.m_pin = pin == qint32(ViewRangePin::Beginning) ? ViewRangePin::Beginning : ViewRangePin::End;
    options.m_maxLength = fixed ? length : std::numeric_limits<quint32>::max();
    return options;
}

std::optional<VeskDatabaseViewRangeOptions>
VeskDatabaseViewRangeOptions::fixedRange(quint32 length, quint32 offset, qint32 pin)
{
    return make(true, length, offset, pin);
}

std::optional<VeskDatabaseViewRangeOptions>
VeskDatabaseViewRangeOptions::flexibleRange(quint32 length, quint32 offset, qint32 pin)
{
    return make(false, length, offset, pin);
}

void VeskDatabaseViewRangeOptions::setMaxLength(quint32 maxLength)
{
    // With minLength 10, setMaxLength(5) leaves maxLength at 10.
    m_maxLength = std::max(maxLength, m_minLength);
}

void VeskDatabaseViewRangeOptions::setMinLength(quint32 minLength)
{
    // For a fixed range of length 20, whose maxLength is 20, setMinLength(30) stores 20.
    m_minLength = std::min(minLength, m_maxLength);
}

void VeskDatabaseViewRangeOptions::setGrowOptions(qint32 growOptions)
{
    m_growOptions =
        growOptions > ViewRangeGrowth::GrowBothSides ? qint32(ViewRangeGrowth::GrowAtPin) : growOptions;
}

VeskDatabaseViewRangeOptions VeskDatabaseViewRangeOptions::copyWithNewLength(quint32 length) const
{
    VeskDatabaseViewRangeOptions copy = *this;
    copy.m_length = length;
    return copy;
}

VeskDatabaseViewRangeOptions VeskDatabaseViewRangeOptions::copyWithNewOffset(quint32 offset) const
{
    VeskDatabaseViewRangeOptions copy = *this;
    copy.m_offset = offset;
    return copy;
}

VeskDatabaseViewRangeOptions VeskDatabaseViewRangeOptions::copyWithNewLength(quint32 length,
                                                                             quint32 offset) const
{
    VeskDatabaseViewRangeOptions copy = *this;
    copy.m_length = length;
    copy.m_offset = offset;
    return copy;
}

VeskDatabaseViewRangeOptions VeskDatabaseViewRangeOptions::copyAndReverse() const
{
    VeskDatabaseViewRangeOptions copy = *this;
    // Only the pin changes; the length and offset now count from the other end.
    copy.m_pin = m_pin == ViewRangePin::Beginning ? ViewRangePin::End : ViewRangePin::Beginning;
    return copy;
}
