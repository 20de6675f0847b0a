// What a sectioned list shows: the counts, and the data of each item. The list model asks it for the
// counts when it loads and after each batch (to check that the batch brought the list to the same
// place), and passes data() questions on to it. A store-backed source answers from its view mappings
// at the snapshot the screen holds.
#pragma once

#include "platform/IndexPath.h"

#include <QVariant>

class TWListDataSource
{
public:
    virtual ~TWListDataSource();

    virtual int numberOfSections() const = 0;
    virtual int numberOfItemsInSection(int section) const = 0;

    // The data of an item or a section for a role; nothing by default. Asked only for positions
    // inside the counts above.
    virtual QVariant dataForItem(const platform::IndexPath &indexPath, int role) const;
    virtual QVariant dataForSection(int section, int role) const;
};
