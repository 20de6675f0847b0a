/*
 * Runs x-callback-url requests that arrive on the program's own scheme and sends their answers
 * back. handleOpenURL checks the scheme and host, takes the action name from the path and splits
 * the query into the caller's parameters and the x-success and x-error addresses. It then runs the
 * registered action with success and failure callbacks. Both callbacks go through answer, which
 * builds the address with answerURL and opens it only after the permission callback, when there is
 * one, allows that scheme.
 */
#include "Helpers/XCallbackURLHandler.h"

#include "platform/Logging.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

#include <algorithm>

namespace {

const QString kSuccessKey = QStringLiteral("x-success");
const QString kErrorKey = QStringLiteral("x-error");
const QString kSourceKey = QStringLiteral("x-source");

// Outside text goes into the log only percent-encoded and short, so it cannot forge or break lines.
QString loggable(const QString &text)
{
    // Only the first 64 characters are kept, and percent-encoding turns line breaks and quotes
    // into escapes: "a\nb" is logged as "a%0Ab".
    return QString::fromLatin1(QUrl::toPercentEncoding(text.left(64)));
}

void answer(const XCallbackURLHandler::Opener &opener, const XCallbackURLHandler::Permission &permission,
            const QString &ownScheme, const QString &address, const XCallbackURLHandler::Parameters &parameters,
            const QString &kind)
{
    // An empty address means the caller named none for this kind of answer, so nothing is opened
    // or logged.
    if (address.isEmpty())
        return;
    const QUrl url = XCallbackURLHandler::answerURL(address, parameters, ownScheme);
    if (!url.isValid()) {
        TW_LOG_WARN(QStringLiteral("refused to answer through the %1 address (scheme \"%2\")")
                        .arg(kind, loggable(QUrl(address).scheme())));
        return;
    }
    // The lambda holds its own copies of the opener, URL and kind, because the permission callback
    // may call it later, after answer has returned.
    auto open = [opener, url, kind](bool allowed) {
        if (!allowed) {
            TW_LOG_WARN(QStringLiteral("refused to answer through the %1 address (scheme \"%2\"): not allowed")
                            .arg(kind, url.scheme()));
            return;
        }
        // A missing opener is logged in the same way as an opener that could not open the address.
        if (!opener || !opener(url))
            TW_LOG_WARN(
                QStringLiteral("the %1 address (scheme \"%2\") could not be opened").arg(kind, url.scheme()));
    };
    // The scheme is lowercased because Permission expects lower case; without a permission
    // callback, the answer opens at once.
    if (permission)
        permission(url.scheme().toLower(), std::move(open));
    else
        open(true);
}

} // namespace

bool XCallbackURLHandler::Parameters::contains(const QString &name) const
{
    for (const auto &item : m_items) {
        if (item.first == name)
            return true;
    }
    return false;
}

// The scan returns the first match, and an empty string when the name is absent, which looks the
// same as an empty value; contains tells the two apart.
QString XCallbackURLHandler::Parameters::value(const QString &name) const
{
    for (const auto &item : m_items) {
        if (item.first == name)
            return item.second;
    }
    return {};
}

XCallbackURLHandler::XCallbackURLHandler(Opener opener, QString applicationName, Permission permission)
    : m_opener(std::move(opener)), m_permission(std::move(permission)),
      m_applicationName(std::move(applicationName))
{
}

void XCallbackURLHandler::setCallbackURLScheme(const QString &scheme)
{
    // While the scheme is empty, handleOpenURL turns away every URL.
    m_scheme = scheme.toLower();
}

void XCallbackURLHandler::handleAction(const QString &name, Action action)
{
    // QHash::insert replaces an action already registered under the same name.
    m_actions.insert(name, std::move(action));
}

bool XCallbackURLHandler::handleOpenURL(const QUrl &url)
{
    if (m_scheme.isEmpty() || !url.isValid() || url.scheme().compare(m_scheme, Qt::CaseInsensitive) != 0 ||
        url.host().compare(XCallbackURLHost, Qt::CaseInsensitive) != 0)
        return false;

    // Leading and trailing slashes are stripped, so "/open/" and "//open" both name "open"; inner
    // slashes stay, so "a/b" is a separate action name.
    QString name = url.path();
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);

    QString successAddress;
    QString errorAddress;
    QList<QPair<QString, QString>> items;
    const auto queryItems = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &item : queryItems) {
        // Only the first x-success and the first x-error are used, so a repeated key later in the
        // query cannot redirect the answer.
        if (item.first == kSuccessKey) {
            if (successAddress.isEmpty())
                successAddress = item.second;
        } else if (item.first == kErrorKey) {
            if (errorAddress.isEmpty())
                errorAddress = item.second;
        } else if (!item.first.startsWith(QLatin1String("x-")) || item.first == kSourceKey) {
            items.append(item);
        }
    }

    // The answers may come after this call has returned (and after this handler is gone), so they
    // carry what they need.
    Success success = [opener = m_opener, permission = m_permission, scheme = m_scheme,
                       successAddress](const Parameters &result) {
        answer(opener, permission, scheme, successAddress, result, kSuccessKey);
    };
    Failure failure = [opener = m_opener, permission = m_permission, scheme = m_scheme,
                       errorAddress](const platform::Error &error) {
        answer(opener, permission, scheme, errorAddress, errorParameters(error), kErrorKey);
    };

    // When no action has that name, the failure answer goes out right away. The result is still
    // true, because the URL was addressed to this handler.
    const auto action = m_actions.constFind(name);
    if (action == m_actions.constEnd()) {
        TW_LOG_WARN(QStringLiteral("unsupported x-callback-url action \"%1\"").arg(loggable(name)));
        failure(platform::Error(XCallbackURLErrorDomain, XCallbackURLErrorUnsupportedAction,
                                {{platform::kLocalizedDescriptionKey,
                                  QStringLiteral("'%1' is not an x-callback-url action supported by %2")
                                      .arg(name, m_applicationName)}}));
        return true;
    }
    TW_LOG_INFO(QStringLiteral("x-callback-url action \"%1\"").arg(name));
    (*action)(Parameters(std::move(items)), std::move(success), std::move(failure));
    return true;
}

bool XCallbackURLHandler::isRefusedScheme(const QString &scheme)
{
    // What reaches files, shares and shells through the desktop's handlers (its virtual file
    // systems included), and what runs or shows content of the caller's own making.
    static const QSet<QString> refused = {
        // local files and the desktop's views of them
        QStringLiteral("file"), QStringLiteral("trash"), QStringLiteral("recent"), QStringLiteral("computer"),
        QStringLiteral("network"), QStringLiteral("burn"), QStringLiteral("archive"), QStringLiteral("admin"),
        QStringLiteral("mtp"), QStringLiteral("gphoto2"), QStringLiteral("afc"), QStringLiteral("dns-sd"),
        QStringLiteral("man"), QStringLiteral("help"), QStringLiteral("ghelp"), QStringLiteral("jar"),
        QStringLiteral("zip"), QStringLiteral("tar"),
        // network shares and file transfer
        QStringLiteral("smb"), QStringLiteral("cifs"), QStringLiteral("nfs"), QStringLiteral("afp"),
        QStringLiteral("ftp"), QStringLiteral("ftps"), QStringLiteral("sftp"), QStringLiteral("tftp"),
        QStringLiteral("dav"), QStringLiteral("davs"), QStringLiteral("webdav"), QStringLiteral("webdavs"),
        QStringLiteral("google-drive"), QStringLiteral("onedrive"), QStringLiteral("nextcloud"),
        QStringLiteral("owncloud"), QStringLiteral("remote"), QStringLiteral("smb2"),
        // remote shells and sessions
        QStringLiteral("ssh"), QStringLiteral("scp"), QStringLiteral("fish"), QStringLiteral("telnet"),
        QStringLiteral("rlogin"), QStringLiteral("vnc"), QStringLiteral("rdp"),
        // content of the caller's making
        QStringLiteral("data"), QStringLiteral("javascript"), QStringLiteral("vbscript"), QStringLiteral("blob"),
        QStringLiteral("about"),
    };
    // A compound scheme ("svn+ssh", "git+ssh", "x.smb") goes over each of its parts.
    static const QRegularExpression separators(QStringLiteral("[+.]"));
    // "svn+ssh" splits into "svn" and "ssh" and is refused because "ssh" is on the list; empty
    // parts, as in "a..b", match nothing.
    const QStringList parts = scheme.toLower().split(separators);
    return std::any_of(parts.begin(), parts.end(), [](const QString &part) { return refused.contains(part); });
}

QUrl XCallbackURLHandler::answerURL(const QString &address, const Parameters &parameters,
                                    const QString &ownScheme)
{
    // StrictMode makes a malformed address invalid instead of repairing it, and the check below
    // then refuses it.
    QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Both schemes are lowercased before they are compared, so an answer can never reopen this
    // program, whatever the case of the caller's scheme.
    if (!url.isValid() || url.isRelative() || isRefusedScheme(scheme) || scheme == ownScheme.toLower())
        return {};

    // The address's own query is kept as encoded. Each added name and value is percent-encoded in
    // full, so "a b&c" becomes "a%20b%26c" and cannot add pairs of its own.
    QString query = url.query(QUrl::FullyEncoded);
    for (const auto &[name, value] : parameters.items()) {
        if (!query.isEmpty())
            query += QLatin1Char('&');
        query += QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=') +
                 QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    // The query is set only when there is one, so an address with no parameters keeps its form and
    // gains no trailing "?".
    if (!query.isEmpty())
        url.setQuery(query, QUrl::StrictMode);
    return url;
}

XCallbackURLHandler::Parameters XCallbackURLHandler::errorParameters(const platform::Error &error)
{
    // The code is written as a decimal number; the failure for an unsupported action gives
    // "error-Code=2".
    return Parameters({{QStringLiteral("error-Code"), QString::number(error.code)},
                       {QStringLiteral("errorMessage"), error.localizedDescription()},
                       {QStringLiteral("errorDomain"), error.domain}});
}
