// A notification: a name, the object it is about, and a user-info map.
//
// The object carries two things: an identity, by which observers filter (the address of the most
// derived object, so a pointer to any base class of the same object gives the same identity), and a
// typed payload the observer reads back:
//
//     center.post(kDidCreateClip, NotificationObject(clip));            // clip: std::shared_ptr<TWClip>
//     ... in the observer:
//     if (auto clip = note.object().shared<TWClip>()) ...
//
// shared<T>() and get<T>() answer only for the type the object was made with (its exact T); for any
// other type they answer null.
#pragma once

#include <QString>
#include <QVariantMap>

#include <any>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace platform {

class ObjectIdentity
{
public:
    ObjectIdentity() = default;
    ObjectIdentity(std::nullptr_t) {}
    template <class T> ObjectIdentity(const T *object) : m_address(addressOf(object)) {}
    template <class T> ObjectIdentity(const std::shared_ptr<T> &object) : ObjectIdentity(object.get()) {}

    bool isNull() const { return m_address == nullptr; }
    const void *address() const { return m_address; }
    friend bool operator==(const ObjectIdentity &a, const ObjectIdentity &b) = default;

private:
    template <class T> static const void *addressOf(const T *object)
    {
        if constexpr (std::is_polymorphic_v<T>)
            return object ? dynamic_cast<const void *>(object) : nullptr;
        else
            return object;
    }

    const void *m_address = nullptr;
};

class NotificationObject
{
public:
    NotificationObject() = default;
    NotificationObject(std::nullptr_t) {}
    // A shared object: observers can take a share of it with shared<T>().
    template <class T>
    NotificationObject(std::shared_ptr<T> object) : m_identity(object), m_payload(std::move(object))
    {
    }
    // An object the poster owns some other way (a QObject, a singleton): observers get the raw pointer.
    template <class T> NotificationObject(T *object) : m_identity(object), m_payload(object) {}

    bool isNull() const { return m_identity.isNull(); }
    const ObjectIdentity &identity() const { return m_identity; }

    template <class T> std::shared_ptr<T> shared() const
    {
        if (const auto *p = std::any_cast<std::shared_ptr<T>>(&m_payload))
            return *p;
        return nullptr;
    }
    template <class T> T *get() const
    {
        if (const auto *p = std::any_cast<std::shared_ptr<T>>(&m_payload))
            return p->get();
        if (const auto *p = std::any_cast<T *>(&m_payload))
            return *p;
        return nullptr;
    }

private:
    ObjectIdentity m_identity;
    std::any m_payload;
};

class Notification
{
public:
    Notification(QString name, NotificationObject object = {}, QVariantMap userInfo = {})
        : m_name(std::move(name)), m_object(std::move(object)), m_userInfo(std::move(userInfo))
    {
    }

    const QString &name() const { return m_name; }
    const NotificationObject &object() const { return m_object; }
    const QVariantMap &userInfo() const { return m_userInfo; }

private:
    QString m_name;
    NotificationObject m_object;
    QVariantMap m_userInfo;
};

} // namespace platform
