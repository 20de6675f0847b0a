// The sound mode list reached from the settings screen: three rows, one per mode in mode order
// ("Play All", "Notifications Only", "None"), the row of the stored mode ticked. Choosing a row stores
// its mode, moves the tick and tells the delegate.
#pragma once

#include "Controllers/TWViewController.h"
#include "platform/IndexPath.h"

#include <QList>

class QLabel;
class QListWidget;
class TWSettings;
class TWSoundsSelectionViewController;

class TWSoundsSelectionViewControllerDelegate
{
public:
    virtual ~TWSoundsSelectionViewControllerDelegate() = default;
    virtual void soundsSelectionViewController(TWSoundsSelectionViewController *viewController,
                                               quint64 sound) = 0;
};

// One row of the list: its tag is its mode; the caption is the child tagged 2000; the accessory (the
// tick) is made by the first reloadSelectedCheckmark().
class TWSoundsSelectionCell : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCaptionTag = 2000;

    TWSoundsSelectionCell(quint64 tag, QWidget *parent = nullptr);

    quint64 tag() const { return m_tag; }
    // The caption label for kCaptionTag, else null.
    QLabel *viewWithTag(int tag) const;
    QLabel *accessoryView() const { return m_accessoryView; }
    void setAccessoryView(QLabel *view);

private:
    const quint64 m_tag;
    QLabel *m_caption;
    QLabel *m_accessoryView = nullptr;
};

class TWSoundsSelectionViewController : public TWViewController
{
    Q_OBJECT
public:
    // `settings` must outlive the list.
    explicit TWSoundsSelectionViewController(TWSettings &settings, QWidget *parent = nullptr);
    // The shared settings.
    explicit TWSoundsSelectionViewController(QWidget *parent = nullptr);
    ~TWSoundsSelectionViewController() override;

    TWSettings &settings() const { return *m_settings; }
    void setSettings(TWSettings &settings);

    // Not owned; the delegate clears itself (setSoundDelegate(nullptr)) before it goes.
    TWSoundsSelectionViewControllerDelegate *soundDelegate() const { return m_soundDelegate; }
    void setSoundDelegate(TWSoundsSelectionViewControllerDelegate *delegate) { m_soundDelegate = delegate; }

    QListWidget *tableView() const { return m_tableView; }
    // The row's cell in section 0, or null.
    TWSoundsSelectionCell *cellForRowAtIndexPath(const platform::IndexPath &indexPath) const;

    // What a click on a row does: selects its option, then clears the selection.
    void tableViewDidSelectRowAtIndexPath(const platform::IndexPath &indexPath);
    void selectOptionWithIndexPath(const platform::IndexPath &indexPath);
    // Stores mode `row` + 1 and tells the delegate.
    void updateSettingsWithRow(int row);
    // Ticks the row of the stored mode (fading the ticks that change) and sets every caption.
    void reloadSelectedCheckmark();

private:
    TWSettings *m_settings;
    TWSoundsSelectionViewControllerDelegate *m_soundDelegate = nullptr;
    QListWidget *m_tableView;
    QList<TWSoundsSelectionCell *> m_cells;
};
