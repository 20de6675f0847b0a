// Keyed archiving: an object becomes CBOR, a map holding its class name under "$class" and one entry
// per archived property under the property's name. A property whose value is nil (a null string,
// invalid date, null data, null pointer, invalid variant) writes no entry; reading sets every archived
// property, to its entry when present and to the type's empty value otherwise.
//
// Values keep their kind: text, integer (qint64), double, bool, date (UTC, to the millisecond), data,
// URL, lists and maps of values, archivable objects (nested archives) and struct values: a Q_GADGET
// value type is archived as a map of its own properties under "$struct" and its type name. Integers of
// any width come back as qint64 inside lists and maps and as the declared type in properties. A struct
// type that only appears inside lists or maps must be registered by name (qRegisterMetaType<T>())
// before it is read; ClassRegistry::registerClass does that for the property types of a class.
#pragma once

#include "Object.h"

#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QVariant>

#include <memory>

namespace platform {

// The key that holds the class name in every archived object.
inline const QString kArchiveClassKey = QStringLiteral("$class");
// The key that holds the type name of an archived struct value.
inline const QString kArchiveStructKey = QStringLiteral("$struct");

QByteArray archive(const Object &object);
// The object, or null (with a logged error) for bytes that are not an archive or name an unknown class.
std::shared_ptr<Object> unarchive(const QByteArray &data);

QCborMap archiveToCbor(const Object &object);
std::shared_ptr<Object> unarchiveFromCbor(const QCborMap &map);

// One value in archive form and back; a value of a kind that cannot be archived becomes undefined
// (and is logged).
QCborValue archiveValue(const QVariant &value);
QVariant unarchiveValue(const QCborValue &value);

} // namespace platform
