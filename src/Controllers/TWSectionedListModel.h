// The Qt item model of a sectioned list screen: top-level rows are the sections, their children the
// items (one column). It keeps the counts it has told its views, so between two batches the views and
// the model never disagree, whatever the data source has moved on to; the data of an item is asked
// from the data source.
//
// A batch (TWListBatch) is played as Qt's row removals and insertions in an order in which every
// position is valid when it is used:
//
//   1. row deletes and move sources, descending, in positions before the batch (rows of sections
//      that go are left to step 2);
//   2. section deletes, descending, before the batch;
//   3. section inserts, ascending, after the batch (each new section starts empty);
//   4. row inserts and move targets, ascending, after the batch;
//   5. updates, as dataChanged at the position after the batch.
//
// Neighbouring positions are played as one removal or insertion. A move is a delete and an insert,
// so the moved item is a new row for the views (persistent indexes to it become invalid).
//
// While a batch plays the data source already stands after it; data() maps each row the views still
// see to where it stands after the batch, so a view that reads in the middle of a batch reads the
// right item (a row on its way out has no data).
//
// Before anything is played the batch is checked against the counts shown, and after it the counts
// are compared with the data source's. A batch that does not fit, or one after which the counts
// differ, is logged as an error and the model is reset from the data source: the list then shows the
// truth without animation instead of going out of step with its data.
//
// Main thread only.
#pragma once

#include "Controllers/TWListBatch.h"

#include <QAbstractItemModel>

#include <memory>
#include <optional>
#include <vector>

class TWListDataSource;

class TWSectionedListModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // Loads the counts from `dataSource`, which must outlive the model.
    explicit TWSectionedListModel(TWListDataSource *dataSource, QObject *parent = nullptr);
    ~TWSectionedListModel() override;

    TWListDataSource *dataSource() const { return m_dataSource; }

    // Takes the counts from the data source again, as a model reset.
    void reloadData();

    // Plays `batch` (see above). Answers true when it fitted and left the counts equal to the data
    // source's; false when the model had to be reset. An empty batch touches nothing.
    bool performBatchUpdates(const TWListBatch &batch);

    int numberOfSections() const { return int(m_sections.size()); }
    int numberOfItemsInSection(int section) const;

    QModelIndex indexForSection(int section) const;
    QModelIndex indexForItem(const platform::IndexPath &indexPath) const;
    // The section of a section index (nothing for an item or an invalid index).
    std::optional<int> sectionForIndex(const QModelIndex &index) const;
    // The position of an item index (nothing for a section or an invalid index).
    std::optional<platform::IndexPath> indexPathForIndex(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Section rows are headers: enabled, never selectable.
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    // One node per section, so an item's index keeps naming its section while sections before it
    // come and go (Qt keeps an index's internal pointer when it moves persistent indexes).
    struct Section
    {
        int row = 0;
        int count = 0;
        // While a batch plays: where the section and each of its rows stand after the batch (-1: it
        // goes), so data() answers for a row wherever the batch has got to. No rows: every row keeps
        // its number.
        int finalSection = 0;
        std::vector<int> finalRows;
    };
    struct Plan;

    std::optional<Plan> planBatch(const TWListBatch &batch) const;
    void play(const Plan &plan);
    void mapToFinalPositions(const Plan &plan);
    bool countsMatchDataSource() const;
    void renumberSectionsFrom(int first);
    const Section *sectionOf(const QModelIndex &index) const;

    TWListDataSource *m_dataSource;
    std::vector<std::unique_ptr<Section>> m_sections;
    bool m_playing = false;
};
