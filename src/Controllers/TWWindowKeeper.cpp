#include "Controllers/TWWindowKeeper.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

TWWindowKeeper::TWWindowKeeper(QWidget *window, QObject *parent) : QObject(parent), m_window(window)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QCoreApplication::instance()->installNativeEventFilter(this);
}

TWWindowKeeper::~TWWindowKeeper()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool TWWindowKeeper::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !m_window)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & ~0x80;
    if (type == 0) {
        // Qt hides and destroys the lost window as it makes the new one: the server has nothing of
        // that name any more, which is no news.
        const auto *error = reinterpret_cast<const xcb_generic_error_t *>(event);
        return m_lostWindow != 0 && error->error_code == XCB_WINDOW && error->resource_id == m_lostWindow;
    }
    if (type != XCB_DESTROY_NOTIFY)
        return false;
    // A native window this program destroys is no longer its widget's by the time the server reports it.
    const QWindow *handle = m_window->windowHandle();
    const auto *destroyed = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
    if (!handle || !handle->handle() || handle->winId() != WId(destroyed->window))
        return false;
    m_lostWindow = destroyed->window;
    // Not from inside Qt's handling of the window system's events.
    QMetaObject::invokeMethod(this, &TWWindowKeeper::remake, Qt::QueuedConnection);
    return false;
}

void TWWindowKeeper::remake()
{
    if (!m_window)
        return;
    QWindow *handle = m_window->windowHandle();
    if (!handle || !handle->handle() || handle->winId() != WId(m_lostWindow))
        return;
    TW_LOG_WARN(QStringLiteral("the window was destroyed by another program: it is made again"));
    const bool shown = m_window->isVisible();
    // Hidden first, so that the widget's own state agrees with the window system's, then without a
    // native window, which the next show makes anew.
    m_window->hide();
    handle->destroy();
    if (shown)
        m_window->show();
}
