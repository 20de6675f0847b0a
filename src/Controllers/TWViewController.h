// A screen: a widget that a navigation stack shows, with the navigation item the bar shows while the
// screen is on top (title, left and right bar items) and the appearance hooks the stack calls.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class TWNavigationController;

class TWViewController : public QWidget
{
    Q_OBJECT
public:
    explicit TWViewController(QWidget *parent = nullptr);
    ~TWViewController() override;

    // The bar's title while this screen is on top; shown as plain text.
    QString title() const { return m_title; }
    void setTitle(const QString &title);

    // Bar items: widgets the screen makes (buttons, a segmented control) and owns. While the screen
    // is on top the bar holds them; otherwise they are hidden children of the screen. Left items take
    // the place of the back button.
    QList<QWidget *> leftBarButtonItems() const;
    void setLeftBarButtonItems(const QList<QWidget *> &items);
    QList<QWidget *> rightBarButtonItems() const;
    void setRightBarButtonItems(const QList<QWidget *> &items);

    // The stack that shows this screen, or null.
    TWNavigationController *navigationController() const;

    // Called by the stack around each change of what it shows (pushes, pops, and the stack itself
    // being shown or hidden); `animated` is the caller's wish.
    virtual void viewWillAppear(bool animated);
    virtual void viewDidAppear(bool animated);
    virtual void viewWillDisappear(bool animated);
    virtual void viewDidDisappear(bool animated);

    // What Escape does while this screen is on top of the focused stack, as its bar's way out does
    // (Back, Done, Cancel); answers whether it did anything. Screens without one do nothing.
    virtual bool escapeKeyPressed();

signals:
    void navigationItemChanged();

private:
    friend class TWNavigationController;
    // Takes `items` (as hidden children until the bar shows them) into `slot`.
    void setItems(QList<QPointer<QWidget>> &slot, const QList<QWidget *> &items);

    QString m_title;
    QList<QPointer<QWidget>> m_leftItems;
    QList<QPointer<QWidget>> m_rightItems;
    QPointer<TWNavigationController> m_navigationController;
    // Where the focus was when another screen covered this one, given back when it is on top again.
    QPointer<QWidget> m_lastFocus;
};
