// The process-wide table of classes by name: unarchiving makes objects through it, and it answers
// whether a class of a given name exists in the process.
#pragma once

#include "Object.h"

#include <QMetaType>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

class ClassRegistry
{
public:
    using Factory = std::function<std::shared_ptr<Object>()>;

    // Registering a name again replaces its factory.
    static void registerClass(const QString &name, Factory factory);

    // Registers T under its class name, lets properties of type std::shared_ptr<T> be archived and
    // makes the types of T's properties known by name.
    template <class T>
    static void registerClass()
    {
        registerClass(T::staticClassName(), [] { return std::make_shared<T>(); });
        registerPointerConversions<T>();
        registerPropertyTypes(&T::staticMetaObject);
    }

    static bool contains(const QString &name);

    // A new object of the class made by its factory (default-constructed), or null when the name is
    // not registered.
    static std::shared_ptr<Object> create(const QString &name);

private:
    static void registerPropertyTypes(const QMetaObject *meta);

    template <class T>
    static void registerPointerConversions()
    {
        using Ptr = std::shared_ptr<T>;
        if (!QMetaType::hasRegisteredConverterFunction<Ptr, ObjectPtr>())
            QMetaType::registerConverter<Ptr, ObjectPtr>([](const Ptr &p) { return ObjectPtr(p); });
        if (!QMetaType::hasRegisteredConverterFunction<ObjectPtr, Ptr>())
            QMetaType::registerConverter<ObjectPtr, Ptr>(
                [](const ObjectPtr &p) { return std::dynamic_pointer_cast<T>(p); });
    }
};

} // namespace platform

#define TW_REGISTER_CLASS_CONCAT2(a, b) a##b
#define TW_REGISTER_CLASS_CONCAT(a, b) TW_REGISTER_CLASS_CONCAT2(a, b)
// At namespace scope in a .cpp file: registers the class when the program starts.
#define TW_REGISTER_CLASS(T)                                                                           \
    namespace {                                                                                        \
    const bool TW_REGISTER_CLASS_CONCAT(twClassRegistered_, __LINE__) =                                \
        (::platform::ClassRegistry::registerClass<T>(), true);                                         \
    }
