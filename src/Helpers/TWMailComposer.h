// A mail for the user to finish and send in their own mail program: the support mail of the settings
// screen. Composing hands it to the desktop's mail program and returns; the program sends nothing
// itself. An interface, so that screens are tested with a double.
#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct TWMailAttachment
{
    QByteArray data;
    QString mimeType;
    QString fileName;
};

struct TWMail
{
    QString subject;
    QStringList recipients;
    QString body; // plain text
    QList<TWMailAttachment> attachments;
};

class TWMailComposer
{
public:
    virtual ~TWMailComposer() = default;
    // Whether there is a mail program to hand a mail to at all.
    virtual bool canSendMail() const { return true; }
    // Called on the main thread when the mail program, once started, ends in failure.
    using LaterFailure = std::function<void(const platform::Error &)>;

    // Opens the mail in the user's mail program; false with `error` set when that cannot start.
    // A program that starts may still find nothing to hand the mail to: `failedLater` hears of it.
    virtual bool compose(const TWMail &mail, platform::Error *error, LaterFailure failedLater = {}) = 0;
};

// Composes through xdg-email. Attachments are written under their own file names into a fresh
// private folder (0700) of the cache folder, because the mail program reads them after xdg-email
// has returned; the folders of earlier mails are removed when the next one is composed.
class TWXdgEmailComposer : public TWMailComposer
{
public:
    // `program` is xdg-email, or a stand-in that takes the same arguments.
    explicit TWXdgEmailComposer(QString program = QStringLiteral("xdg-email"),
                                QString attachmentsFolder = {});

    // The program can be found (on the PATH, or at the path given) and the desktop names a mail
    // program for it to hand the mail to: without one xdg-email still starts, tries one browser after
    // another for many seconds and only then fails.
    bool canSendMail() const override;
    // A mail program is set up: $MAILER, xdg-email's own hook, or a desktop entry that takes mailto:
    // addresses (named in a mimeapps.list, or declaring it in its MimeType) in the XDG folders.
    static bool mailProgramIsSetUp();
    bool compose(const TWMail &mail, platform::Error *error, LaterFailure failedLater = {}) override;

    // The arguments for xdg-email, given the paths the attachments were written to.
    static QStringList arguments(const TWMail &mail, const QStringList &attachmentPaths);

private:
    bool writeAttachments(const QList<TWMailAttachment> &attachments, QStringList *paths,
                          platform::Error *error) const;

    QString m_program;
    QString m_attachmentsFolder;
};

inline const QString TWMailComposerErrorDomain = QStringLiteral("TWMailComposer");
