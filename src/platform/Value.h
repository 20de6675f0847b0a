// A boxed plain value (text, number, date, data, list, map) that travels and is stored as an object.
#pragma once

#include "Object.h"

#include <QVariant>

namespace platform {

class Value : public Archivable<Value>
{
    Q_GADGET
    Q_PROPERTY(QVariant value READ value WRITE setValue)

public:
    Value() = default;
    explicit Value(QVariant value) : m_value(std::move(value)) {}

    static std::shared_ptr<Value> make(QVariant value) { return std::make_shared<Value>(std::move(value)); }

    const QVariant &value() const { return m_value; }
    void setValue(const QVariant &value) { m_value = value; }

    friend bool operator==(const Value &a, const Value &b) { return a.m_value == b.m_value; }

private:
    QVariant m_value;
};

} // namespace platform
