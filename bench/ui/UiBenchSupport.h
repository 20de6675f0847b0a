// What the UI benches share: their application, a cell with one plain-text title, timing by the
// median, and a store of many sessions.
#pragma once

#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "Views/TWAnimation.h"
#include "Views/TWCollectionViewCell.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <vector>

namespace uibench {

class Cell : public TWCollectionViewCell
{
public:
    explicit Cell(const QRect &frame) : TWCollectionViewCell(frame), title(new QLabel(contentView()))
    {
        title->setTextFormat(Qt::PlainText);
        auto *layout = new QVBoxLayout(contentView());
        layout->addWidget(title);
    }
    QLabel *title;
};

template <class Body> double millisecondsOf(Body body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The list benches' application: drawn offscreen unless QT_QPA_PLATFORM names a platform, with
// animations off so that every change lands at once.
class BenchApplication : public QApplication
{
public:
    BenchApplication(int &argc, char **argv) : QApplication(offscreenUnlessNamed(argc), argv)
    {
        TWAnimation::setEnabled(false);
    }

private:
    // Called before QApplication is made, which reads the variable.
    static int &offscreenUnlessNamed(int &argc)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }
};

// `sessions` sessions of one text clip each, spread over `days` days from 1 January 2026, a third of
// them titled. The model manager of the store must be the shared one.
inline void storeSessions(VeskDatabase &database, int sessions, int days)
{
    const QDateTime start(QDate(2026, 1, 1), QTime(8, 0));
    auto connection = database.newConnection();
    connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &transaction) {
        for (int i = 0; i < sessions; ++i) {
            auto session = std::make_shared<TWClipSession>();
            session->setKey(VeskModelObject::newKey());
            session->setTitle(i % 3 == 0 ? QStringLiteral("Session %1").arg(i) : QString());
            session->setCreatedAt(start.addDays(i % days).addSecs(i));
            session->setClipCount(1);
            auto clip = std::make_shared<TWClip>();
            clip->setKey(VeskModelObject::newKey());
            clip->setKind(TWClipKindText);
            clip->setText(QStringLiteral("Text of clip %1, copied from another program, long enough to wrap "
                                         "over a few lines of the cell.")
                              .arg(i));
            clip->setSessionId(session->key());
            clip->setPosition(0);
            clip->setCreatedAt(session->createdAt());
            clip->saveWithTransaction(transaction);
            session->saveWithTransaction(transaction);
        }
    });
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace uibench
