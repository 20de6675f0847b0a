// The banner over a session whose last send failed: the error's title on one line and its message on
// up to two, white on the theme's error colour. Both texts may come from the note service, so they
// are shown as plain text.
#pragma once

#include <QWidget>

class QLabel;
class TWTheme;

class TWErrorMessageView : public QWidget
{
    Q_OBJECT
public:
    explicit TWErrorMessageView(QWidget *parent = nullptr);

    const TWTheme &theme() const { return *m_theme; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *messageLabel() const { return m_messageLabel; }

    QString title() const;
    void setTitle(const QString &title);
    QString message() const;
    void setMessage(const QString &message);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    const TWTheme *m_theme;
    QLabel *m_titleLabel;
    QLabel *m_messageLabel;
};
