/*
 * Composes a mail by running xdg-email, or a program given in its place, as a watched child
 * process. canSendMail checks that the program can be found and that the desktop names a mailto
 * handler. compose checks the recipients and attachment names, writes the attachments into a fresh
 * folder, starts the process and waits only for it to start. A failing exit is reported later
 * through the callback. Every failure is logged and becomes an error of TWMailComposerErrorDomain
 * with code 1.
 */
#include "Helpers/TWMailComposer.h"

#include "platform/FileWrite.h"
#include "platform/Logging.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

platform::Error mailError(const QString &description)
{
    // Every mail error shares code 1; only the description tells them apart.
    return platform::Error(TWMailComposerErrorDomain, 1, {{platform::kLocalizedDescriptionKey, description}});
}

void fail(platform::Error *error, const QString &description)
{
    TW_LOG_ERROR(description);
    if (error)
        *error = mailError(description);
}

// Only a plain file name: a name from elsewhere must not place the file outside the mail's folder.
bool isPlainFileName(const QString &name)
{
    // Rejects the names that resolve to the folder itself or its parent, any name with a '/', and
    // any name holding a NUL character.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

TWXdgEmailComposer::TWXdgEmailComposer(QString program, QString attachmentsFolder)
    : m_program(std::move(program)), m_attachmentsFolder(std::move(attachmentsFolder))
{
    // With an empty folder argument, the default, attachments go to MailAttachments in the
    // application's cache location.
    if (m_attachmentsFolder.isEmpty())
        m_attachmentsFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                              QStringLiteral("/MailAttachments");
}

QStringList TWXdgEmailComposer::arguments(const TWMail &mail, const QStringList &attachmentPaths)
{
    // Empty subject and body are left out rather than passed as empty options.
    QStringList arguments{QStringLiteral("--utf8")};
    if (!mail.subject.isEmpty())
        arguments << QStringLiteral("--subject") << mail.subject;
    if (!mail.body.isEmpty())
        arguments << QStringLiteral("--body") << mail.body;
    for (const QString &path : attachmentPaths)
        arguments << QStringLiteral("--attach") << path;
    // Recipients come last as bare arguments; compose has already refused any that start with '-'.
    arguments << mail.recipients;
    return arguments;
}

bool TWXdgEmailComposer::canSendMail() const
{
    // findExecutable searches PATH for a bare name; an absolute path is also accepted if the file
    // there is executable.
    const bool runs = !QStandardPaths::findExecutable(m_program).isEmpty() ||
                      (QFileInfo(m_program).isAbsolute() && QFileInfo(m_program).isExecutable());
    return runs && mailProgramIsSetUp();
}

bool TWXdgEmailComposer::mailProgramIsSetUp()
{
    // A non-empty $MAILER or the hook script on PATH counts as set up without reading any desktop
    // files.
    if (!qEnvironmentVariableIsEmpty("MAILER") ||
        !QStandardPaths::findExecutable(QStringLiteral("xdg-email-hook.sh")).isEmpty())
        return true;
    const QStringList applicationFolders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    // A '-' in a desktop ID may stand for a subfolder, so "org-mail.desktop" is also looked for as
    // "org/mail.desktop" in each applications folder.
    const auto entryExists = [&](const QString &id) {
        return std::any_of(applicationFolders.cbegin(), applicationFolders.cend(), [&](const QString &folder) {
            return QFileInfo::exists(folder + QLatin1Char('/') + id) ||
                   QFileInfo::exists(folder + QLatin1Char('/') + QString(id).replace(QLatin1Char('-'), QLatin1Char('/')));
        });
    };
    // Associations the user or the system chose, in the files xdg-mime reads.
    QStringList lists;
    // The lists in the config folders are searched before those in the applications folders; the
    // first one naming an existing entry settles it.
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        lists << folder + QStringLiteral("/mimeapps.list");
    for (const QString &folder : applicationFolders)
        lists << folder + QStringLiteral("/mimeapps.list") << folder + QStringLiteral("/defaults.list");
    for (const QString &path : lists) {
        QFile list(path);
        if (!list.open(QIODevice::ReadOnly))
            continue;
        QByteArray group;
        while (!list.atEnd()) {
            // Each read is capped at 64 KiB, so a longer line comes back in pieces.
            const QByteArray line = list.readLine(64 * 1024).trimmed();
            if (line.startsWith('[')) {
                group = line;
            } else if ((group == "[Default Applications]" || group == "[Added Associations]") &&
                       line.startsWith("x-scheme-handler/mailto=")) {
                // Example: "x-scheme-handler/mailto=mail.desktop;" gives the single id
                // "mail.desktop"; the empty part after the trailing ';' is skipped.
                const QStringList ids = QString::fromUtf8(line.mid(line.indexOf('=') + 1))
                                            .split(QLatin1Char(';'), Qt::SkipEmptyParts);
                if (std::any_of(ids.cbegin(), ids.cend(), entryExists))
                    return true;
            }
        }
    }
    // An installed mail program declares what it opens.
    for (const QString &folder : applicationFolders) {
        QDirIterator entries(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            QFile entry(entries.next());
            if (!entry.open(QIODevice::ReadOnly))
                continue;
            while (!entry.atEnd()) {
                const QByteArray line = entry.readLine(64 * 1024).trimmed();
                // mid(9) skips "MimeType="; the rest is split on ';' and must contain the scheme
                // exactly.
                if (line.startsWith("MimeType=") && line.mid(9).split(';').contains("x-scheme-handler/mailto"))
                    return true;
            }
        }
    }
    return false;
}

bool TWXdgEmailComposer::compose(const TWMail &mail, platform::Error *error, LaterFailure failedLater)
{
    // These checks run before anything is written or started, so a refused mail leaves no files
    // and no process.
    for (const QString &recipient : mail.recipients) {
        // xdg-email would read a leading "-" as one of its options.
        if (recipient.isEmpty() || recipient.startsWith(QLatin1Char('-'))) {
            fail(error, QStringLiteral("invalid mail recipient"));
            return false;
        }
    }
    for (const TWMailAttachment &attachment : mail.attachments) {
        if (!isPlainFileName(attachment.fileName)) {
            fail(error, QStringLiteral("invalid attachment file name"));
            return false;
        }
    }
    QStringList attachmentPaths;
    // A mail without attachments does not touch the folder, so earlier mails' folders stay until a
    // mail with attachments comes.
    if (!mail.attachments.isEmpty() && !writeAttachments(mail.attachments, &attachmentPaths, error))
        return false;
    // Started and watched rather than detached: xdg-email starts whenever it is installed and only
    // its end tells whether a mail program took the mail. The process belongs to the application, not
    // to a screen, since the mail program may outlive the screen that asked for it.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(m_program);
    process->setArguments(arguments(mail, attachmentPaths));
    // Null input, so the child never waits on a terminal; its output goes straight to this
    // program's own.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start();
    // Blocks until the start is known, up to QProcess's default timeout; no child runs after a
    // failed start, so the object is deleted here.
    if (!process->waitForStarted()) {
        delete process;
        fail(error, QStringLiteral("cannot start %1").arg(m_program));
        return false;
    }
    // Copied so that the handler never touches this composer, which may be gone by the time the
    // process ends.
    const QString program = m_program;
    QObject::connect(
        process, &QProcess::finished, process,
        [process, program, failedLater = std::move(failedLater)](int code, QProcess::ExitStatus status) {
            // deleteLater, not delete: the process is still emitting this signal.
            process->deleteLater();
            if (status == QProcess::NormalExit && code == 0)
                return;
            // Example: exit code 3 gives "xdg-email ended with exit code 3"; after a crash the
            // code is not shown.
            const QString why = status == QProcess::NormalExit
                                    ? QStringLiteral("%1 ended with exit code %2").arg(program).arg(code)
                                    : QStringLiteral("%1 crashed").arg(program);
            platform::Error error;
            fail(&error, why);
            if (failedLater)
                failedLater(error);
        });
    return true;
}

bool TWXdgEmailComposer::writeAttachments(const QList<TWMailAttachment> &attachments, QStringList *paths,
                                          platform::Error *error) const
{
    // The previous mails' copies go: their mail program has long read them.
    QDir folder(m_attachmentsFolder);
    if (folder.exists())
        folder.removeRecursively();
    // The freshly made folder is set to owner read, write and enter only.
    if (!QDir().mkpath(m_attachmentsFolder) ||
        !QFile::setPermissions(m_attachmentsFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        fail(error, QStringLiteral("cannot make the mail attachments folder %1").arg(m_attachmentsFolder));
        return false;
    }
    QTemporaryDir mailFolder(m_attachmentsFolder + QStringLiteral("/mail-XXXXXX"));
    // Kept after this function returns, because the mail program reads the files later; the next
    // compose with attachments removes it.
    mailFolder.setAutoRemove(false);
    if (!mailFolder.isValid()) {
        fail(error,
             QStringLiteral("cannot make a mail attachments folder: %1").arg(mailFolder.errorString()));
        return false;
    }
    for (const TWMailAttachment &attachment : attachments) {
        // The name has passed isPlainFileName, so the path stays inside this mail's folder.
        const QString path = mailFolder.filePath(attachment.fileName);
        QString failure;
        // Mode 0600, owner read and write only; after a failure, attachments already written stay
        // in the folder.
        if (!platform::writeFileAtomically(path, attachment.data, 0600, &failure)) {
            fail(error,
                 QStringLiteral("cannot write the attachment %1: %2").arg(attachment.fileName, failure));
            return false;
        }
        paths->append(path);
    }
    return true;
}
