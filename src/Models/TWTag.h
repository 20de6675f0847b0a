// The local copy of one of the user's tags, for the tag suggestions.
#pragma once

#include "Models/model/VeskModelObject.h"

class TWTag : public VeskModel<TWTag>
{
    Q_GADGET
    VESK_MODEL_CLASS
    Q_PROPERTY(QString name MEMBER m_name)
    Q_PROPERTY(QString evernoteGuid MEMBER m_evernoteGuid)

public:
    TWTag() = default;
    // A new tag (new key) with the service's name and identifier.
    TWTag(const QString &name, const QString &guid) : m_name(name), m_evernoteGuid(guid) {}
    explicit TWTag(Unarchiving unarchiving) : VeskModel(unarchiving) {}

    const QString &name() const { return m_name; }
    void setName(const QString &value) { m_name = value; }
    const QString &evernoteGuid() const { return m_evernoteGuid; }
    void setEvernoteGuid(const QString &value) { m_evernoteGuid = value; }

    // <TWTag "<name>" (<key>)>
    QString description() const;

private:
    QString m_name;
    QString m_evernoteGuid;
};
