#include "ClassRegistry.h"

#include "Value.h"

#include <QHash>
#include <QMetaProperty>

#include <mutex>

namespace platform {

namespace {

struct Registry
{
    std::mutex mutex;
    QHash<QString, ClassRegistry::Factory> factories;
};

// Never destroyed: classes register during static initialisation and may be looked up while other
// statics are torn down.
Registry &registry()
{
    static Registry *instance = new Registry;
    return *instance;
}

// This library's own classes register on first use rather than through static initialisers, which a
// static library drops when nothing else in their object file is used.
void registerBuiltInClasses()
{
    static std::once_flag once;
    std::call_once(once, [] { ClassRegistry::registerClass<Value>(); });
}

} // namespace

void ClassRegistry::registerClass(const QString &name, Factory factory)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.factories.insert(name, std::move(factory));
}

bool ClassRegistry::contains(const QString &name)
{
    registerBuiltInClasses();
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.factories.contains(name);
}

void ClassRegistry::registerPropertyTypes(const QMetaObject *meta)
{
    for (int i = 0; i < meta->propertyCount(); ++i)
        meta->property(i).metaType().id();
}

std::shared_ptr<Object> ClassRegistry::create(const QString &name)
{
    registerBuiltInClasses();
    Factory factory;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        factory = r.factories.value(name);
    }
    return factory ? factory() : nullptr;
}

} // namespace platform
