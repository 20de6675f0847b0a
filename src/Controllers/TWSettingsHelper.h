// Small operations several screens share: the caption of a sound mode, the project's page where users
// review it, and the maker's social-network page.
//
// A desktop has no store screen to show over a window: the project's page is an address from the
// settings ("StorePageAddress", empty unless the packager or the user sets one), opened in the
// user's browser. Only http and https addresses are opened, so a setting can never make the program
// start some other handler.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;
class TWAlertPresenter;
class TWSettings;

class TWSettingsHelper
{
public:
    TWSettingsHelper() = delete;

    // The caption of sound mode `sound` (1 "Play All", 2 "Notifications Only", 3 "None"); any other
    // value throws platform::Exception (invalid argument, "unexpected sound").
    static QString labelForSoundSettings(quint64 sound);

    // The project's review page: the "StorePageAddress" setting when it is an absolute http or https
    // address, else an empty URL (then no screen offers a review).
    static QUrl storePageUrl(const TWSettings &settings);
    // What a user reads for that page: its host ("tarnwick.example.org").
    static QString storePageName(const QUrl &page);

    // Opens the project's page in the browser. When there is no page to open or the browser cannot
    // be started, logs "error opening app store... <why>", tells the user over `viewController`
    // through `presenter` that the page could not be opened, and clears the reviewed flag of this
    // version so that the review prompt may come again. Answers whether the page was opened.
    static bool openAppStoreWithViewController(QWidget *viewController, TWSettings &settings,
                                               TWAlertPresenter &presenter);
    // The same with the shared settings and the program's message boxes.
    static bool openAppStoreWithViewController(QWidget *viewController);

    // The maker's social-network page: the "SocialPageAddress" setting under the same rule (then no
    // screen offers it).
    static QUrl socialPageUrl(const TWSettings &settings);

    // Opens the maker's social-network page ("SocialPageAddress") when one is set; otherwise does
    // nothing. Answers whether a page was opened.
    static bool openTwitter(TWSettings &settings);
    static bool openTwitter();
};
