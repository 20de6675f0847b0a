// The object model of stored values: a polymorphic base that knows its class name, copies itself and
// describes its archived properties through Qt's meta-object system.
//
// Declaring an archivable class takes a base, Q_GADGET and its properties, plus one registration line
// in a .cpp file:
//
//     class TWTag : public platform::Archivable<TWTag, VeskModelObject>
//     {
//         Q_GADGET
//         Q_PROPERTY(QString name MEMBER m_name)
//     public:
//         QString m_name;
//     };
//     TW_REGISTER_CLASS(TWTag)            // in TWTag.cpp
//
// The libraries are static, so the registration line belongs in a .cpp that is linked anyway (one
// with out-of-line members of the class); otherwise call ClassRegistry::registerClass<T>() at start-up.
// Archivable<Derived, Base> supplies className(), copy() and the meta-object; Base defaults to Object
// and may be any archivable class, whose properties are archived too. A property is archived when it
// is writable and stored (STORED false marks a computed one).
#pragma once

#include <QMetaObject>
#include <QMetaType>
#include <QString>

#include <memory>

namespace platform {

class Object
{
    Q_GADGET

public:
    virtual ~Object();

    // The registered name: the C++ class name, with its namespaces ("TWClip", "platform::Value").
    virtual QString className() const = 0;
    // A shallow copy of the same dynamic class.
    virtual std::shared_ptr<Object> copy() const = 0;

    // The meta-object of the dynamic class and the pointer its property accessors expect.
    virtual const QMetaObject *archiveMetaObject() const = 0;
    virtual const void *gadget() const = 0;
    virtual void *gadget() = 0;

protected:
    Object() = default;
    Object(const Object &) = default;
    Object &operator=(const Object &) = default;
};

using ObjectPtr = std::shared_ptr<Object>;

template <class Derived, class Base = Object>
class Archivable : public Base
{
public:
    using Base::Base;

    static QString staticClassName() { return QString::fromLatin1(Derived::staticMetaObject.className()); }

    QString className() const override { return staticClassName(); }
    std::shared_ptr<Object> copy() const override
    {
        return std::make_shared<Derived>(static_cast<const Derived &>(*this));
    }
    const QMetaObject *archiveMetaObject() const override { return &Derived::staticMetaObject; }
    const void *gadget() const override { return static_cast<const Derived *>(this); }
    void *gadget() override { return static_cast<Derived *>(this); }
};

} // namespace platform

Q_DECLARE_METATYPE(platform::ObjectPtr)
