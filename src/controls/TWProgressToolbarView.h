// A two-line status view for a toolbar: a bold message line over a smaller grey detail line. A line
// without text collapses to no height, so a detail alone sits at the top. Both lines are centred and
// shrink their font to fit the width. Self-contained: it knows nothing of the rest of the program.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

class TWProgressToolbarView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMessageHeight = 16;
    static constexpr int kDetailHeight = 14;

    explicit TWProgressToolbarView(QWidget *parent = nullptr);
    explicit TWProgressToolbarView(const QRect &frame, QWidget *parent = nullptr);

    // A null or empty text collapses its line.
    void setProgressMessage(const QString &message, const QString &detail);
    // Neither line has text.
    bool isEmpty() const;

    QLabel *messageLabel() const { return m_messageLabel; }
    QLabel *detailLabel() const { return m_detailLabel; }
    // Where the host keeps the view; the view never sets it.
    QWidget *containerView() const { return m_containerView; }
    void setContainerView(QWidget *view) { m_containerView = view; }

    // The heights the lines are given now (16 or 0, 14 or 0).
    int messageLineHeight() const { return m_messageHeight; }
    int detailLineHeight() const { return m_detailHeight; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutLines();

    QLabel *m_messageLabel;
    QLabel *m_detailLabel;
    QPointer<QWidget> m_containerView;
    int m_messageHeight = kMessageHeight;
    int m_detailHeight = kDetailHeight;
};
