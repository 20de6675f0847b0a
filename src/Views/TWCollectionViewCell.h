// The widgets a collection view places: reusable views (section headers) and cells. A collection view
// makes only as many as are in view and hands the ones that scroll out to the next item that scrolls
// in, so a view must be ready to show other content after prepareForReuse().
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

class TWCollectionReusableView : public QWidget
{
    Q_OBJECT
public:
    // Made with the frame of the first place it is shown at.
    explicit TWCollectionReusableView(const QRect &frame, QWidget *parent = nullptr);

    // The identifier it was registered under with its collection view.
    const QString &reuseIdentifier() const { return m_reuseIdentifier; }

    // Called before the view is handed out again; drop what belongs to the item it showed.
    virtual void prepareForReuse();

private:
    friend class TWCollectionView;
    QString m_reuseIdentifier;
};

// A cell: its own widgets go into contentView(), which fills the cell and keeps its horizontal place
// when the cell is resized (a swipe-reveal cell slides it sideways).
class TWCollectionViewCell : public TWCollectionReusableView
{
    Q_OBJECT
public:
    explicit TWCollectionViewCell(const QRect &frame, QWidget *parent = nullptr);

    QWidget *contentView() const { return m_contentView; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_contentView;
};
