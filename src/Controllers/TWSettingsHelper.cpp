/*
 * Builds the captions and page addresses that the settings screens show, and opens those pages in
 * the desktop's browser. pageUrl is the one check for both configured addresses: only a trimmed,
 * absolute http or https address with a host gets through, and the other functions either return
 * that URL or pass it to QDesktopServices. Opening the review page also reports any failure
 * through the given presenter and clears the settings' reviewed-at-this-version flag.
 */
#include "Controllers/TWSettingsHelper.h"

#include "Models/TWSettings.h"
#include "Views/TWAlertPresenter.h"
#include "platform/Error.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

namespace {

// TWSettingsHelper is no QObject, so translation goes through QCoreApplication with the class name
// as the context.
QString tr(const char *text)
{
    return QCoreApplication::translate("TWSettingsHelper", text);
}

// The page at `address` when it is an absolute http or https address; otherwise why not.
QUrl pageUrl(const QString &address, QString *why)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) {
        *why = QStringLiteral("no page address is set");
        return {};
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        *why = QStringLiteral("not an http or https address: %1").arg(trimmed);
        return {};
    }
    return url;
}

} // namespace

QString TWSettingsHelper::labelForSoundSettings(quint64 sound)
{
    switch (sound) {
    case TWSoundPlayAll:
        return tr("Play All");
    case TWSoundNotificationsOnly:
        return tr("Notifications Only");
    case TWSoundNone:
        return tr("None");
    default:
        throw platform::Exception(platform::kInvalidArgumentException, QStringLiteral("unexpected sound"));
    }
}

QUrl TWSettingsHelper::storePageUrl(const TWSettings &settings)
{
    QString why;
    return pageUrl(settings.storePageAddress(), &why);
}

QUrl TWSettingsHelper::socialPageUrl(const TWSettings &settings)
{
    QString why;
    return pageUrl(settings.socialPageAddress(), &why);
}

QString TWSettingsHelper::storePageName(const QUrl &page)
{
    return page.host(QUrl::PrettyDecoded);
}

bool TWSettingsHelper::openAppStoreWithViewController(QWidget *viewController, TWSettings &settings,
                                                      TWAlertPresenter &presenter)
{
    QString why;
    const QUrl url = pageUrl(settings.storePageAddress(), &why);
    // The no-page text stands unless a valid URL was found and the browser then failed, in which
    // case both the logged reason and the user's message name that URL.
    QString message = tr("No review page is set.");
    if (url.isValid()) {
        if (QDesktopServices::openUrl(url))
            return true;
        why = QStringLiteral("the browser could not be started for %1").arg(url.toString());
        message = tr("The browser could not open %1.").arg(url.toDisplayString());
    }
    TW_LOG_ERROR(QStringLiteral("error opening app store... %1").arg(why));
    presenter.presentAlert(viewController, {tr("Cannot Open Page"), message, tr("OK"), {}}, {});
    // Reached on both failure paths, so a missing address and a failed browser start both allow
    // the review prompt again.
    settings.setReviewedAtThisVersion(false);
    return false;
}

bool TWSettingsHelper::openAppStoreWithViewController(QWidget *viewController)
{
    // Created on the first call and reused by every later call.
    static TWMessageBoxAlertPresenter presenter;
    return openAppStoreWithViewController(viewController, TWSettings::sharedSettings(), presenter);
}

bool TWSettingsHelper::openTwitter(TWSettings &settings)
{
    const QUrl url = socialPageUrl(settings);
    // openUrl is called only for a valid URL; an empty or rejected setting answers false and opens
    // nothing.
    return url.isValid() && QDesktopServices::openUrl(url);
}

bool TWSettingsHelper::openTwitter()
{
    return openTwitter(TWSettings::sharedSettings());
}
