// Catches the addresses QDesktopServices would hand the browser (or any other handler), so that no
// screen test ever starts one. Installed for its lifetime.
#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace uitest {

class PageCatcher : public QObject
{
    Q_OBJECT
public:
    // Also catches the `extraSchemes` (a program's own schemes, for a test that none reaches the desktop).
    explicit PageCatcher(const QStringList &extraSchemes = {}) : m_schemes(m_defaultSchemes + extraSchemes)
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, this, "openPage");
    }
    ~PageCatcher() override
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> opened;

public slots:
    void openPage(const QUrl &url) { opened.append(url); }

private:
    const QStringList m_defaultSchemes{QStringLiteral("http"), QStringLiteral("https"),
                                       QStringLiteral("file"), QStringLiteral("mailto")};
    const QStringList m_schemes;
};

} // namespace uitest
