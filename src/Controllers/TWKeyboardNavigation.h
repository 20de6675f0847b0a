// The keyboard as desktop programs use it, for every window of the program:
// - a screen presented over a window (TWModalPresentation) takes the keyboard: Tab walks only its
//   controls, and what lies under it neither takes the focus nor hears a key;
// - Escape does what the screen on top of the focused stack offers for it
//   (TWViewController::escapeKeyPressed: the picker goes back, the settings close, the sign-in pages
//   cancel); message boxes handle their own;
// - Return or Enter presses the focused button, as Space does (dialogs keep their default button);
// - the control the keyboard has reached shows a ring in the window's tint, so a keyboard user sees
//   where the focus is (the flat bar buttons, rows and switches of the screens show none of their own);
//   a pointer press takes the ring away until the next Tab. Lists mark their current row themselves,
//   web pages their caret.
// One application event filter; main thread only.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

class TWKeyboardNavigation : public QObject
{
    Q_OBJECT
public:
    // Installs the filter on the application once; later calls do nothing.
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
    // Puts the ring around the focused control, or takes it away.
    void followFocus();

    QPointer<QWidget> m_ring;
    QPointer<QWidget> m_ringTarget;
    bool m_keyboardFocus = false;
};
