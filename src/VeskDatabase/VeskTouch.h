// The marker of a row that was touched: changed for its observers without a new value. There is one
// instance; compare by identity with isTouch().
#pragma once

#include "platform/Object.h"

class VeskTouch final : public platform::Object
{
    Q_GADGET

public:
    static const platform::ObjectPtr &touch();
    static bool isTouch(const platform::ObjectPtr &object) { return object && object.get() == touch().get(); }

    QString className() const override { return QStringLiteral("VeskTouch"); }
    platform::ObjectPtr copy() const override { return touch(); }
    const QMetaObject *archiveMetaObject() const override { return &staticMetaObject; }
    const void *gadget() const override { return this; }
    void *gadget() override { return this; }

private:
    VeskTouch() = default;
};
