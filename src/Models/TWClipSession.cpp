/*
 * Implements the session model's defaults, its state notification and its notebook edge. setState
 * stores the state, then calls a snapshot of the observers taken under the lock, so observers run
 * without the lock held. The edge handler answers with a changed copy and leaves this object as it
 * is.
 */
#include "TWClipSession.h"

#include "Models/TWNotebook.h"

VESK_REGISTER_MODEL_CLASS(TWClipSession)

TWClipSession::TWClipSession()
    : m_createdAt(QDateTime::currentDateTimeUtc()), m_state(TWClipSessionStatePreview), m_clipCount(1)
{
}

void TWClipSession::setState(const QString &state)
{
    m_state = state;
    // all() returns a copy, so an observer may add or remove observers; one added during this loop
    // is not called for this set.
    for (const StateObserver &observer : m_observers.all())
        observer(*this, m_state);
}

int TWClipSession::addStateObserver(StateObserver observer)
{
    return m_observers.add(std::move(observer));
}

void TWClipSession::removeStateObserver(int token)
{
    m_observers.remove(token);
}

int TWClipSession::Observers::add(StateObserver observer)
{
    std::lock_guard lock(m_mutex);
    // Tokens start at 1 and only grow, so a removed token is not handed out again; removing an
    // unknown token does nothing.
    const int token = m_nextToken++;
    m_observers.insert(token, std::move(observer));
    return token;
}

void TWClipSession::Observers::remove(int token)
{
    std::lock_guard lock(m_mutex);
    m_observers.remove(token);
}

QList<TWClipSession::StateObserver> TWClipSession::Observers::all() const
{
    std::lock_guard lock(m_mutex);
    return m_observers.values();
}

VeskDatabaseRelationshipEdges TWClipSession::veskDatabaseRelationshipEdges() const
{
    if (m_notebookId.isEmpty())
        return {};
    return {VeskDatabaseRelationshipEdge::edgeWithName(QStringLiteral("session-notebook"), m_notebookId,
                                                       TWNotebook::staticCollectionName(),
                                                       NotifyIfDestinationDeleted)};
}

platform::ObjectPtr
TWClipSession::veskDatabaseRelationshipEdgeDeleted(const VeskDatabaseRelationshipEdgePtr &edge,
                                                   VeskDatabaseRelationshipNodeChangeReason) const
{
    // The copy's Observers member starts empty, so the stored copy carries no observers.
    auto session = std::make_shared<TWClipSession>(*this);
    // A null edge or one to another collection leaves the notebook id as it was.
    if (edge && edge->destinationCollection() == TWNotebook::staticCollectionName())
        session->m_notebookId = QString();
    return session;
}
