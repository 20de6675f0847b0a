// The marker of a value that is known to be absent or not passed on: in a metadata cache it stands
// for a row without metadata, in a change record for a value other connections must drop. There is
// one instance; compare by identity with isNull().
#pragma once

#include "platform/Object.h"

class VeskNull final : public platform::Object
{
    Q_GADGET

public:
    static const platform::ObjectPtr &null();
    static bool isNull(const platform::ObjectPtr &object) { return object && object.get() == null().get(); }

    QString className() const override { return QStringLiteral("VeskNull"); }
    // The one instance is its own copy.
    platform::ObjectPtr copy() const override { return null(); }
    const QMetaObject *archiveMetaObject() const override { return &staticMetaObject; }
    const void *gadget() const override { return this; }
    void *gadget() override { return this; }

private:
    VeskNull() = default;
};
