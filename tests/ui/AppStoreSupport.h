// The application's store for the screen tests: a real store file in a private folder with every
// extension the program registers, made the shared model manager's database; clip data files in a
// folder of their own; settings in a file of their own; an access layer on a connection of its own.
// Sessions are stored with their clips through the access layer.
#pragma once

#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "Models/TWDatabaseManager.h"
#include "Models/TWSettings.h"
#include "Models/VeskDatabaseInitializer.h"
#include "Models/model/VeskModelManager.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <memory>

namespace uitest {

class AppStore
{
public:
    AppStore()
    {
        TWClip::setDataFileDirectoryForTesting(dir.path(QStringLiteral("Clip")));
        database = VeskDatabase::create(dir.path(QStringLiteral("Tarnwick")));
        EXPECT_TRUE(database);
        database->setRegistrationConnectionLifetime(0);
        VeskDatabaseInitializer::initializeDatabase(*database);
        manager = std::make_shared<VeskModelManager>();
        manager->setDatabase(database);
        VeskModelManager::setSharedManager(manager);
        layer = std::make_shared<TWDatabaseManager>(database->newConnection(), &settings);
    }

    ~AppStore()
    {
        TWClip::fileQueue()->sync([] {});
        layer.reset();
        VeskModelManager::setSharedManager(nullptr);
        manager.reset();
        const QString path = database->databasePath();
        database.reset();
        EXPECT_TRUE(testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(path); }));
        TWClip::setDataFileDirectoryForTesting(QString());
    }

    AppStore(const AppStore &) = delete;
    AppStore &operator=(const AppStore &) = delete;

    struct Clip
    {
        QString text;
        QImage thumbnail = {};
    };

    // Stores a session made at `createdAt` with `clips` in their order, in one commit.
    TWClipSession::Ptr storeSession(const QString &title, const QDateTime &createdAt,
                                    const QList<Clip> &clips,
                                    const QString &state = TWClipSessionStatePreview)
    {
        auto session = std::make_shared<TWClipSession>();
        session->setKey(VeskModelObject::newKey());
        session->setTitle(title);
        session->setCreatedAt(createdAt);
        session->setState(state);
        TWClip::List items;
        for (qsizetype i = 0; i < clips.size(); ++i) {
            auto clip = std::make_shared<TWClip>();
            clip->setKey(VeskModelObject::newKey());
            clip->setKind(TWClipKindText);
            clip->setText(clips[i].text);
            clip->setSessionId(session->key());
            clip->setPosition(i);
            clip->setCreatedAt(createdAt);
            if (!clips[i].thumbnail.isNull())
                clip->setThumbnail(pngOf(clips[i].thumbnail));
            items.append(clip);
        }
        // The layer saves an editor's result, and an editor only ever has a stored session and
        // stored clips: a session or clip without a row counts as sent meanwhile and is not written.
        EXPECT_TRUE(session->save());
        for (const TWClip::Ptr &clip : items)
            EXPECT_TRUE(clip->save());
        EXPECT_TRUE(layer->saveSession(*session, items));
        EXPECT_EQ(session->clipCount(), qint64(clips.size()));
        return session;
    }

    static QByteArray pngOf(const QImage &image)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    testsupport::TempDir dir;
    TWSettings settings{dir.path(QStringLiteral("settings.ini")), QStringLiteral("1.4")};
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<VeskModelManager> manager;
    std::shared_ptr<TWDatabaseManager> layer;
};

} // namespace uitest
