// Keeps a top-level window on the desktop when another program destroys it (a tool such as
// `xdotool windowclose`, a desktop gone wrong) instead of asking it to close. Qt is not told of such a
// loss: the widget stays "visible" with a handle that names a window no longer there, so showing or
// raising it does nothing, and a program that lives in its window would run on with no window at all.
// The keeper makes the native window anew, shown as it was.
//
// Only Qt's xcb platform reports the loss; elsewhere the keeper does nothing. Main thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWidget>

class TWWindowKeeper : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit TWWindowKeeper(QWidget *window, QObject *parent = nullptr);
    ~TWWindowKeeper() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void remake();

    QPointer<QWidget> m_window;
    // The native window that was lost: the requests Qt still makes of it fail, and say so.
    quint32 m_lostWindow = 0;
};
