// The clip collection in miniature, for the list controllers' tests over any store side: cells
// titled from the object each shows (read through objectAtIndexPath, as the clip collection reads
// its sessions), day headers, the theme's background, a phone-sized window.
#pragma once

#include "Controllers/VeskDatabaseViewMappingsCollectionViewController.h"
#include "UiTestSupport.h"
#include "Views/TWCollectionView.h"

#include <gtest/gtest.h>

#include <functional>

namespace uitest {

class SessionsScreen : public VeskDatabaseViewMappingsCollectionViewController,
                       public ClipCollectionViewLayoutDelegate
{
public:
    using TitleOf = std::function<QString(const platform::ObjectPtr &)>;
    using HeaderOf = std::function<QString(int section)>;

    SessionsScreen(std::unique_ptr<TWViewMappingsSource> source, TitleOf titleOf, HeaderOf headerOf)
        : VeskDatabaseViewMappingsCollectionViewController(std::move(source)),
          ClipCollectionViewLayoutDelegate(false), m_titleOf(std::move(titleOf)),
          m_headerOf(std::move(headerOf))
    {
        collectionView()->registerCellClass<TestCell>(kTestCellID);
        collectionView()->registerSectionHeaderClass<ClipSessionHeaderView>(ClipSessionHeaderViewID);
        collectionView()->setDelegate(this);
        QPalette palette = collectionView()->viewport()->palette();
        palette.setColor(QPalette::Base, TWTheme::sharedTheme().backgroundColor());
        collectionView()->viewport()->setPalette(palette);
    }

    TWCollectionViewCell *cellForItemAtIndexPath(TWCollectionView &collectionView,
                                                 const platform::IndexPath &indexPath) override
    {
        auto *cell = static_cast<TestCell *>(collectionView.dequeueReusableCell(kTestCellID, indexPath));
        cell->title->setText(m_titleOf(objectAtIndexPath(indexPath)));
        return cell;
    }

    TWCollectionReusableView *viewForSectionHeaderAtIndexPath(TWCollectionView &collectionView,
                                                              const platform::IndexPath &indexPath) override
    {
        auto *header = static_cast<ClipSessionHeaderView *>(
            collectionView.dequeueReusableSectionHeader(ClipSessionHeaderViewID, indexPath));
        header->setLabel(m_headerOf(int(indexPath.section)));
        return header;
    }

    // Shows the screen at phone size and lays it out.
    void showOnPhone()
    {
        resize(320, 568);
        show();
        collectionView()->layoutIfNeeded();
    }

    // What each visible cell shows, against `expected` at its position (there must be cells).
    void expectCellsShow(const std::function<QString(const platform::IndexPath &)> &expected) const
    {
        ASSERT_FALSE(collectionView()->visibleCells().isEmpty());
        for (TWCollectionViewCell *cell : collectionView()->visibleCells()) {
            const platform::IndexPath path = *collectionView()->indexPathForCell(cell);
            EXPECT_EQ(static_cast<TestCell *>(cell)->title->text(), expected(path));
        }
    }

private:
    TitleOf m_titleOf;
    HeaderOf m_headerOf;
};

} // namespace uitest
