// One future note: its clips (tied to it by their own "collection" edges), the title, notebook, tags
// and highlights the user chose, and the state of its delivery. A successful send deletes the
// session; a failed one leaves it "failed" with an error kind, title and message.
//
// The session's edge "session-notebook" tells it when its notebook's row is removed: the session
// then forgets the notebook (its next send goes to the default notebook) and is stored again in the
// same transaction.
//
// Every set of `state` is reported to the object's state observers, synchronously on the setting
// thread (the preview screen hops to the main thread itself). Observers belong to the object they
// were added to: copies, and objects read from the store, start without any.
#pragma once

#include "Models/model/VeskModelObject.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipNode.h"

#include <QDateTime>
#include <QMap>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

// Delivery states.
inline const QString TWClipSessionStatePreview = QStringLiteral("preview");
inline const QString TWClipSessionStateSending = QStringLiteral("sending");
inline const QString TWClipSessionStateFailed = QStringLiteral("failed");

// Kinds of a failed delivery.
inline const QString TWClipSessionErrorKindRateLimit = QStringLiteral("rate-limit");
inline const QString TWClipSessionErrorKindNetwork = QStringLiteral("network");
inline const QString TWClipSessionErrorKindOther = QStringLiteral("other");

// Titles and the one fixed message of failed deliveries, shown to the user.
inline const QString TWClipSessionErrorTitleUsageExceeded = QStringLiteral("Usage Exceeded");
inline const QString TWClipSessionErrorTitleNetwork = QStringLiteral("Network Error");
inline const QString TWClipSessionErrorTitleEvernote = QStringLiteral("Evernote Error");
inline const QString TWClipSessionErrorTitleUnknown = QStringLiteral("Unknown Error");
inline const QString TWClipSessionErrorMessageUnknown =
    QStringLiteral("An unknown error occurred while sending note.");

class TWClipSession : public VeskModel<TWClipSession>, public VeskDatabaseRelationshipNode
{
    Q_GADGET
    VESK_MODEL_CLASS
    Q_PROPERTY(QDateTime createdAt MEMBER m_createdAt)
    Q_PROPERTY(QString state READ state WRITE setState)
    Q_PROPERTY(QString title MEMBER m_title)
    Q_PROPERTY(QString url MEMBER m_url)
    Q_PROPERTY(QString notebookId MEMBER m_notebookId)
    Q_PROPERTY(QString highlight MEMBER m_highlight)
    Q_PROPERTY(qint64 clipCount MEMBER m_clipCount)
    Q_PROPERTY(QStringList tags MEMBER m_tags)
    Q_PROPERTY(QString errorKind MEMBER m_errorKind)
    Q_PROPERTY(QString errorTitle MEMBER m_errorTitle)
    Q_PROPERTY(QString errorMessage MEMBER m_errorMessage)
    Q_PROPERTY(QStringList sentClipKeys MEMBER m_sentClipKeys)
    Q_PROPERTY(QString sendMark MEMBER m_sendMark)
    Q_PROPERTY(QDateTime sendMarkCreatedAt MEMBER m_sendMarkCreatedAt)
    Q_PROPERTY(QStringList sendMarkClipKeys MEMBER m_sendMarkClipKeys)

public:
    using StateObserver = std::function<void(const TWClipSession &session, const QString &state)>;

    // A new session: a new key, made now, "preview", one clip.
    TWClipSession();
    explicit TWClipSession(Unarchiving unarchiving) : VeskModel(unarchiving) {}

    const QDateTime &createdAt() const { return m_createdAt; }
    void setCreatedAt(const QDateTime &value) { m_createdAt = value; }
    const QString &state() const { return m_state; }
    // Tells every state observer, also when the state does not change.
    void setState(const QString &state);
    const QString &title() const { return m_title; }
    void setTitle(const QString &value) { m_title = value; }
    const QString &url() const { return m_url; }
    void setUrl(const QString &value) { m_url = value; }
    // The key of the chosen notebook; null for the default notebook.
    const QString &notebookId() const { return m_notebookId; }
    void setNotebookId(const QString &value) { m_notebookId = value; }
    const QString &highlight() const { return m_highlight; }
    void setHighlight(const QString &value) { m_highlight = value; }
    qint64 clipCount() const { return m_clipCount; }
    void setClipCount(qint64 value) { m_clipCount = value; }
    const QStringList &tags() const { return m_tags; }
    void setTags(const QStringList &value) { m_tags = value; }
    const QString &errorKind() const { return m_errorKind; }
    void setErrorKind(const QString &value) { m_errorKind = value; }
    const QString &errorTitle() const { return m_errorTitle; }
    void setErrorTitle(const QString &value) { m_errorTitle = value; }
    const QString &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const QString &value) { m_errorMessage = value; }
    // The clips of a note the service has made, while their removal is not stored yet (the store
    // refused it): a start finishes that removal instead of offering the session to send again.
    const QStringList &sentClipKeys() const { return m_sentClipKeys; }
    void setSentClipKeys(const QStringList &value) { m_sentClipKeys = value; }
    // A send whose end is not known: the mark its note carries (in the note's application data), the
    // note's creation time and the clips it was made of. Stored before the note goes; gone once the
    // service has answered that send or its note is found. Before the session is sent again, the
    // service is asked for a note with the mark: a session is never sent twice as two notes.
    const QString &sendMark() const { return m_sendMark; }
    void setSendMark(const QString &value) { m_sendMark = value; }
    const QDateTime &sendMarkCreatedAt() const { return m_sendMarkCreatedAt; }
    void setSendMarkCreatedAt(const QDateTime &value) { m_sendMarkCreatedAt = value; }
    const QStringList &sendMarkClipKeys() const { return m_sendMarkClipKeys; }
    void setSendMarkClipKeys(const QStringList &value) { m_sendMarkClipKeys = value; }

    // Observers of "state"; any thread. An observer removed while another thread sets the state may
    // still be told of that one set.
    int addStateObserver(StateObserver observer);
    void removeStateObserver(int token);

    // No edge without a notebook; else the edge "session-notebook", which tells the session when
    // the notebook's row goes.
    VeskDatabaseRelationshipEdges veskDatabaseRelationshipEdges() const override;
    // A copy that has forgotten its notebook when the edge led to a notebook (any other edge: an
    // unchanged copy); the relationship extension stores it in this row's place.
    platform::ObjectPtr
    veskDatabaseRelationshipEdgeDeleted(const VeskDatabaseRelationshipEdgePtr &edge,
                                        VeskDatabaseRelationshipNodeChangeReason reason) const override;

private:
    // A copy of a session starts without observers.
    class Observers
    {
    public:
        Observers() = default;
        Observers(const Observers &) {}
        Observers &operator=(const Observers &) { return *this; }

        int add(StateObserver observer);
        void remove(int token);
        QList<StateObserver> all() const;

    private:
        mutable std::mutex m_mutex;
        int m_nextToken = 1;
        QMap<int, StateObserver> m_observers;
    };

    QDateTime m_createdAt;
    QString m_state;
    QString m_title;
    QString m_url;
    QString m_notebookId;
    QString m_highlight;
    qint64 m_clipCount = 0;
    QStringList m_tags;
    QString m_errorKind;
    QString m_errorTitle;
    QString m_errorMessage;
    QStringList m_sentClipKeys;
    QString m_sendMark;
    QDateTime m_sendMarkCreatedAt;
    QStringList m_sendMarkClipKeys;

    Observers m_observers;
};
