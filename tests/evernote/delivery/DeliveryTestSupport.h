// The fixture of the note-delivery tests: a real store file with every extension of the start-up,
// private settings, the fake note service with a session signed in to it, the sent-note counter on
// those settings, and a send queue made on demand (with a clock the test may set).
//
// The session page is stood in for by pagesOf(): one `div` per clip, images by the same `src` texts
// the session page template writes.
#pragma once

#include "DatabaseTestSupport.h"
#include "EvernoteTestSupport.h"
#include "Helpers/TWAnalytics.h"
#include "Models/CreateNoteOperation.h"
#include "Models/EvernoteMediaInfoBundler.h"
#include "Models/TWEvernoteManager.h"
#include "Models/TWTarnwickAnalyticalProvider.h"
#include "platform/NotificationCenter.h"
#include "webcontent/TWDigest.h"
#include "webcontent/TWENMLValidator.h"

#include <QDateTime>

#include <atomic>

namespace deliverytest {

using evernotetest::MemoryCredentialStore;
using evernotetest::Reply;
using evernotetest::ReplyGate;
using evernotetest::Store;
namespace edam = evernote::edam;

// A page of the shape the session page template makes: each clip a div.
inline QString pageOf(const TWClip::List &clips)
{
    QString html = QStringLiteral("<html><body>");
    for (const TWClip::Ptr &clip : clips) {
        if (clip->kind() == TWClipKindImage)
            html += QStringLiteral("<div class=\"clip\"><img src=\"%1\"></div>")
                        .arg(EvernoteMediaInfoBundler::imageSourceWithClip(*clip).toHtmlEscaped());
        else
            html += QStringLiteral("<div class=\"clip\"><p>%1</p></div>").arg(clip->text().toHtmlEscaped());
    }
    return html + QStringLiteral("</body></html>");
}

// What the service must receive for a sent session: the note's record, a complete ENML document
// valid against the DTD with its hash and length, and one resource per image the note carries
// (`images`, in page order), each referred to by its hash where the page showed it.
struct ExpectedNote
{
    std::string title;
    std::string sourceURL;
    std::vector<std::string> tagNames;
    std::vector<QByteArray> images;
    qint64 sentAfter = 0; // seconds since the epoch
};

inline void expectNote(const edam::Note &note, const ExpectedNote &expected)
{
    EXPECT_EQ(note.title, expected.title);
    const QString content = QString::fromStdString(note.content);
    EXPECT_TRUE(content.startsWith(QStringLiteral("<?xml"))) << content.toStdString();
    EXPECT_TRUE(content.contains(
        QStringLiteral("<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">")))
        << content.toStdString();
    EXPECT_TRUE(TWENMLValidator::validate(content)) << content.toStdString();
    EXPECT_EQ(QByteArray::fromStdString(note.contentHash), MD5Digest(content.toUtf8()));
    EXPECT_EQ(note.contentLength, content.size());
    EXPECT_EQ(note.created % 1000, 0);
    EXPECT_GE(note.created / 1000, expected.sentAfter);
    EXPECT_EQ(note.attributes.sourceURL, expected.sourceURL);
    EXPECT_EQ(note.attributes.sourceApplication, "Tarnwick");
    EXPECT_EQ(note.tagNames, expected.tagNames);
    ASSERT_EQ(note.resources.size(), expected.images.size());
    for (size_t i = 0; i < expected.images.size(); ++i) {
        const edam::Resource &resource = note.resources[i];
        const QByteArray &image = expected.images[i];
        EXPECT_EQ(QByteArray::fromStdString(resource.data.body), image);
        EXPECT_EQ(QByteArray::fromStdString(resource.data.bodyHash), MD5Digest(image));
        EXPECT_EQ(resource.data.size, image.size());
        EXPECT_TRUE(content.contains(QStringLiteral("hash=\"%1\"").arg(MD5HexDigest(image))))
            << content.toStdString();
    }
    EXPECT_EQ(content.count(QStringLiteral("<en-media")), qsizetype(expected.images.size()))
        << content.toStdString();
}

class DeliveryTest : public databasetest::DatabaseTest
{
public:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        *m_stored = m_service.credentials().toJson();
        m_session = std::make_shared<evernote::Session>(m_service.config(),
                                                        std::make_unique<MemoryCredentialStore>(m_stored));
        m_analytics.addProvider(std::make_shared<TWTarnwickAnalyticalProvider>(m_settings.settings()));
    }
    void TearDown() override
    {
        if (m_manager) {
            EXPECT_TRUE(testsupport::waitFor([&] { return m_manager->queue().operationCount() == 0; }));
        }
        // Whatever a test sent or failed, no token and not the consumer secret reached the log.
        for (const QString &secret :
             {QString::fromStdString(m_service.token(Store::Personal)),
              QString::fromStdString(m_service.token(Store::Share)), m_service.config().consumerSecret}) {
            EXPECT_EQ(logged(secret), 0);
        }
        m_manager.reset();
        m_session.reset();
        DatabaseTest::TearDown();
    }

    // The send queue over the fixture's parts; `fixedClock` makes now() answer m_now. Resends render
    // pageOf() (counted in m_rendered), or with `sessionPage` the real session page template.
    TWEvernoteManager &manager(bool fixedClock = false, bool sessionPage = false)
    {
        if (!m_manager) {
            TWEvernoteManager::Clock clock;
            if (fixedClock)
                clock = [this] { return m_now; };
            TWEvernoteManager::PageRenderer renderer;
            if (!sessionPage) {
                renderer = [this](const TWClipSession &, const TWClip::List &clips, platform::Error *) {
                    ++m_rendered;
                    return pageOf(clips);
                };
            }
            m_manager = TWEvernoteManager::create(m_session, m_layer, m_settings.settings(), renderer, clock);
            m_manager->setAnalytics(m_analytics);
        }
        return *m_manager;
    }

    // A stored session of a text clip, its state set to "sending" as the preview screen does.
    TWClipSession::Ptr textSession(const QString &text = QStringLiteral("Some text"))
    {
        const TWClip::Ptr clip = layer().createTextClip(text, std::nullopt);
        TWClipSession::Ptr session = TWClipSession::find(clip->sessionId());
        layer().updateSession(*session, TWClipSessionStateSending);
        return session;
    }
    TWClipSession::Ptr reload(const TWClipSession &session) { return TWClipSession::find(session.key()); }

    // Sends through the queue and waits for the operation's end; answers the session as stored
    // (null when it was deleted).
    TWClipSession::Ptr send(const TWClipSession::Ptr &session)
    {
        manager().createNoteWithSession(session, pageOf(layer().itemsWithSession(*session)));
        // A session of megabytes takes a while to become a note under the sanitizers on a starved
        // machine.
        EXPECT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; },
                                         std::chrono::minutes(2)));
        return reload(*session);
    }

    std::vector<edam::Note> sentNotes(Store store = Store::Personal)
    {
        std::vector<edam::Note> notes;
        for (const fakeevernote::Call &call : m_service.calls(store, "createNote"))
            notes.push_back(std::get<1>(call.argumentsAs<std::string, edam::Note>()));
        return notes;
    }

    // A sent session is gone from the store with its clips and their data files.
    void expectDeleted(const TWClipSession &session, const TWClip::List &clips)
    {
        EXPECT_EQ(reload(session), nullptr);
        for (const TWClip::Ptr &clip : clips) {
            EXPECT_FALSE(storedElsewhere(clip->key(), QStringLiteral("TWClip")));
            EXPECT_FALSE(dataFileExists(*clip));
        }
    }

    // The stored notebook "Team" ("guid-inner") of the fake's shared notebook, whose share answers
    // for that notebook.
    TWNotebook::Ptr sharedNotebook()
    {
        const edam::LinkedNotebook linked = m_service.linkedNotebook();
        const TWNotebook::Ptr shared = layer().findOrCreateNotebook("guid-inner", "Team", false, true, "owner",
                                                                    QString::fromStdString(linked.shareKey),
                                                                    QString::fromStdString(linked.noteStoreUrl));
        edam::SharedNotebook share;
        share.__set_notebookGuid("guid-inner");
        m_service.script(Store::Share, "getSharedNotebookByAuth", Reply::with(share));
        return shared;
    }

    TWNotebook::Ptr storedNotebook(const QString &guid, const QString &name, bool isDefault = false)
    {
        return layer().findOrCreateNotebook(guid, name, isDefault, false, QString(), QString(), QString());
    }

    fakeevernote::FakeEvernoteService m_service;
    std::shared_ptr<std::optional<QByteArray>> m_stored = std::make_shared<std::optional<QByteArray>>();
    std::shared_ptr<evernote::Session> m_session;
    TWAnalytics m_analytics;
    std::shared_ptr<TWEvernoteManager> m_manager;
    QDateTime m_now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    std::atomic<int> m_rendered{0};
};

} // namespace deliverytest
