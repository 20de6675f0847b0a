// Store-internal: plain values to binary property lists and back, for the property-list serializer
// pair. Text, booleans, integers, reals, dates, data, lists and maps with text keys.
#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// Nothing when the value (or something inside it) has no property-list form.
std::optional<QByteArray> veskBinaryPropertyList(const QVariant &value);
// A binary or XML property list; nothing when the bytes are neither.
std::optional<QVariant> veskPropertyListValue(const QByteArray &data);
