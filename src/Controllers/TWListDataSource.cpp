/*
 * Defines the out-of-line destructor and the empty default answers for item and section data.
 */
#include "Controllers/TWListDataSource.h"

TWListDataSource::~TWListDataSource() = default;

QVariant TWListDataSource::dataForItem(const platform::IndexPath &, int) const
{
    return {};
}

QVariant TWListDataSource::dataForSection(int, int) const
{
    return {};
}
