// The local copy of one of the user's notebooks, own or reached through a shared (linked) notebook
// of another account, kept so the screens work without asking the note service.
#pragma once

#include "Models/model/VeskModelObject.h"

class TWNotebook : public VeskModel<TWNotebook>
{
    Q_GADGET
    VESK_MODEL_CLASS
    Q_PROPERTY(QString name MEMBER m_name)
    Q_PROPERTY(QString evernoteGuid MEMBER m_evernoteGuid)
    Q_PROPERTY(bool defaultNotebook MEMBER m_defaultNotebook)
    Q_PROPERTY(bool sharedNotebook MEMBER m_sharedNotebook)
    Q_PROPERTY(QString shareOwner MEMBER m_shareOwner)
    Q_PROPERTY(QString shareKey MEMBER m_shareKey)
    Q_PROPERTY(QString shareNoteStoreUrl MEMBER m_shareNoteStoreUrl)

public:
    TWNotebook() = default;
    explicit TWNotebook(Unarchiving unarchiving) : VeskModel(unarchiving) {}

    const QString &name() const { return m_name; }
    void setName(const QString &value) { m_name = value; }
    // The note service's identifier of the notebook.
    const QString &evernoteGuid() const { return m_evernoteGuid; }
    void setEvernoteGuid(const QString &value) { m_evernoteGuid = value; }
    bool isDefaultNotebook() const { return m_defaultNotebook; }
    void setDefaultNotebook(bool value) { m_defaultNotebook = value; }
    bool isSharedNotebook() const { return m_sharedNotebook; }
    void setSharedNotebook(bool value) { m_sharedNotebook = value; }
    const QString &shareOwner() const { return m_shareOwner; }
    void setShareOwner(const QString &value) { m_shareOwner = value; }
    const QString &shareKey() const { return m_shareKey; }
    void setShareKey(const QString &value) { m_shareKey = value; }
    const QString &shareNoteStoreUrl() const { return m_shareNoteStoreUrl; }
    void setShareNoteStoreUrl(const QString &value) { m_shareNoteStoreUrl = value; }

    // <TWNotebook "<name>" (<key>)>
    QString description() const;

private:
    QString m_name;
    QString m_evernoteGuid;
    bool m_defaultNotebook = false;
    bool m_sharedNotebook = false;
    QString m_shareOwner;
    QString m_shareKey;
    QString m_shareNoteStoreUrl;
};
