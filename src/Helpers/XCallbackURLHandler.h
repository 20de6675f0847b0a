// The x-callback-url convention for the program's URL scheme: another application opens
// "<scheme>://x-callback-url/<action>?<parameters>" and may name where the answer goes: "x-success"
// (the action's result parameters appended), "x-error" ("error-Code", "errorMessage" and
// "errorDomain" appended) and "x-cancel". Actions are registered by name and answer through the
// success or failure callback they are given, or not at all.
//
// An answer opens an address chosen by whoever crafted the URL, so it is opened only when it is an
// absolute address of a scheme that hands it to another application: never a local file, a network
// share or remote shell (file, smb, sftp, ssh, ftp and the like), inline data, script, or this
// program's own scheme (which would loop). Any other scheme is opened only when the permission the
// handler was given allows it (the program asks the user once per scheme); a refused answer is
// logged by its scheme only. Answer parameters are percent-encoded in full.
#pragma once

#include "platform/Error.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

inline const QString XCallbackURLHost = QStringLiteral("x-callback-url");
inline const QString XCallbackURLErrorDomain = QStringLiteral("XCallbackURLErrorDomain");
// The code of the failure answer for an action name nobody registered.
constexpr qint64 XCallbackURLErrorUnsupportedAction = 2;

class XCallbackURLHandler
{
public:
    // Name/value pairs in the order of the address (a repeated name keeps its first value in `value`).
    class Parameters
    {
    public:
        Parameters() = default;
        explicit Parameters(QList<QPair<QString, QString>> items) : m_items(std::move(items)) {}

        bool contains(const QString &name) const;
        QString value(const QString &name) const;
        const QList<QPair<QString, QString>> &items() const { return m_items; }
        bool isEmpty() const { return m_items.isEmpty(); }

    private:
        QList<QPair<QString, QString>> m_items;
    };

    using Success = std::function<void(const Parameters &result)>;
    using Failure = std::function<void(const platform::Error &error)>;
    // Called with the parameters the caller gave, without the protocol's own ("x-" names but
    // "x-source"). Calls `success` or `failure` at most once, or neither when the action answers
    // nothing.
    using Action = std::function<void(const Parameters &parameters, Success success, Failure failure)>;
    // Opens an answer address in the application that owns its scheme; false when nothing could.
    using Opener = std::function<bool(const QUrl &address)>;
    // Decides whether answers may go to addresses of `scheme` (lower case) and calls `decided` once
    // with the decision, now or later on the main thread.
    using Permission = std::function<void(const QString &scheme, std::function<void(bool allowed)> decided)>;

    // Without `permission` every answer address that is not refused outright is opened.
    XCallbackURLHandler(Opener opener, QString applicationName, Permission permission = {});

    const QString &callbackURLScheme() const { return m_scheme; }
    void setCallbackURLScheme(const QString &scheme);

    // Registers `action` under `name`, replacing an earlier one of that name.
    void handleAction(const QString &name, Action action);

    // Runs the action an address of the callback scheme and the "x-callback-url" host names; answers
    // false for any other address. An action nobody registered gets a failure answer.
    bool handleOpenURL(const QUrl &url);

    // Whether answers never go to addresses of `scheme`: files, network shares and remote shells,
    // inline data and scripts, also as a part of a compound scheme ("svn+ssh").
    static bool isRefusedScheme(const QString &scheme);

    // The caller's answer address with `parameters` added to its query; an invalid address when
    // `address` may never be opened as an answer (see above; `ownScheme` is this program's).
    static QUrl answerURL(const QString &address, const Parameters &parameters, const QString &ownScheme);

    // "error-Code", "errorMessage" and "errorDomain" of `error`.
    static Parameters errorParameters(const platform::Error &error);

private:
    Opener m_opener;
    Permission m_permission;
    QString m_applicationName;
    QString m_scheme;
    QHash<QString, Action> m_actions;
};
