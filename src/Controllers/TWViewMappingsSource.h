// The store side of a mappings-driven list screen: the screen's own store connection with a
// long-lived read transaction on it, and the view mappings that turn one registered view into the
// screen's sections and rows at that transaction's snapshot. The list controllers
// (VeskDatabaseViewMappingsCollectionViewController, VeskDatabaseViewMappingsTableViewController)
// drive it, on the main thread only; the store views fill it over `VeskDatabaseViewMappings` and the
// view connection's change pipeline.
//
// The counts it answers as a TWListDataSource are the mappings' (`numberOfSections`,
// `numberOfItemsInSection`) at the snapshot it holds, so between two moves the list and its data
// never disagree. None of its calls may be made from inside a transaction of the screen's connection.
#pragma once

#include "Controllers/TWListBatch.h"
#include "Controllers/TWListDataSource.h"
#include "platform/Notification.h"
#include "platform/Object.h"

#include <optional>

class TWViewMappingsSource : public TWListDataSource
{
public:
    // The database whose commits move the list: the object of the modified notifications the screen
    // listens to (commits of other databases are not heard).
    virtual platform::ObjectIdentity database() const = 0;

    // Loading, once, before any count is asked: begins the long-lived read transaction on the
    // screen's connection, then in a read transaction of it updates the mappings to that snapshot.
    virtual void beginLongLivedRead() = 0;

    // After a modified notification: moves the long-lived read transaction to the newest commit and
    // answers the view's changes between the two snapshots (the connection's notifications handed to
    // the view connection's change computation with the mappings, which it brings to the new snapshot
    // in place), converted record by record:
    //   section change  -> {type, index}
    //   row change      -> {type, indexPath = (originalSection, originalIndex),
    //                       newIndexPath = (finalSection, finalIndex)}  (an Update's too)
    // Commits that did not touch the view, and notifications whose commits an earlier move already
    // covered, give an empty batch.
    virtual TWListBatch moveToNewestSnapshot() = 0;

    // The stored object at a position of the snapshot held (the view's objectAtIndexPath with the
    // mappings, in a read transaction of the screen's connection); null for no position or one
    // outside the snapshot.
    virtual platform::ObjectPtr
    objectAtIndexPath(const std::optional<platform::IndexPath> &indexPath) const = 0;
};
