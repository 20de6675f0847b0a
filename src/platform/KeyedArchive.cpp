#include "KeyedArchive.h"

#include "ClassRegistry.h"
#include "Logging.h"

#include <QCborArray>
#include <QCborStreamReader>
#include <QDateTime>
#include <QMetaProperty>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace platform {

namespace {

// An object graph deeper than this is taken for a cycle rather than data.
constexpr int kMaximumDepth = 256;

bool isNil(const QVariant &value)
{
    if (!value.isValid())
        return true;
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().isNull();
    case QMetaType::QByteArray:
        return value.toByteArray().isNull();
    case QMetaType::QDateTime:
        return !value.toDateTime().isValid();
    case QMetaType::QUrl:
        return value.toUrl().isEmpty();
    default:
        break;
    }
    QVariant object = value;
    if (object.metaType() == QMetaType::fromType<ObjectPtr>() || object.convert(QMetaType::fromType<ObjectPtr>()))
        return !object.value<ObjectPtr>();
    return false;
}

QCborValue encode(const QVariant &value, int depth);
QVariant decode(const QCborValue &value, int depth);

// Whether a decoded entry is of a kind the property's type holds. QVariant would turn almost
// anything into text or a boolean, so an entry of another kind would silently become a value the
// row never held.
bool kindFits(const QVariant &value, QMetaType type)
{
    const int from = value.typeId();
    switch (type.id()) {
    case QMetaType::Bool:
        return from == QMetaType::Bool;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return from == QMetaType::LongLong || from == QMetaType::Double;
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QVariantList:
        return from == type.id();
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return from == QMetaType::QVariantMap;
    case QMetaType::QStringList: {
        if (from != QMetaType::QVariantList)
            return false;
        const QVariantList items = value.toList();
        return std::all_of(items.cbegin(), items.cend(),
                           [](const QVariant &item) { return item.typeId() == QMetaType::QString; });
    }
    default:
        return true;
    }
}

// Adds one entry per stored, writable, non-nil property of the gadget at `gadget`.
void encodeProperties(const QMetaObject *meta, const void *gadget, QCborMap &map, int depth)
{
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isWritable() || !property.isStored())
            continue;
        const QVariant value = property.readOnGadget(gadget);
        if (isNil(value))
            continue;
        const QCborValue encoded = encode(value, depth + 1);
        if (!encoded.isUndefined())
            map.insert(QString::fromLatin1(property.name()), encoded);
    }
}

QCborMap encodeObject(const Object &object, int depth)
{
    QCborMap map;
    map.insert(kArchiveClassKey, object.className());
    if (depth > kMaximumDepth) {
        TW_LOG_ERROR(QStringLiteral("cannot archive %1: objects nested too deeply").arg(object.className()));
        return map;
    }
    encodeProperties(object.archiveMetaObject(), object.gadget(), map, depth);
    return map;
}

QCborValue encode(const QVariant &value, int depth)
{
    if (!value.isValid())
        return QCborValue(QCborValue::Null);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QCborValue(value.toBool());
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QCborValue(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        if (v > qulonglong(std::numeric_limits<qint64>::max())) {
            TW_LOG_ERROR(QStringLiteral("cannot archive the integer %1: larger than 64-bit signed").arg(v));
            return QCborValue(QCborValue::Undefined);
        }
        return QCborValue(qint64(v));
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return QCborValue(value.toDouble());
    case QMetaType::QString:
        return QCborValue(value.toString());
    case QMetaType::QByteArray:
        return QCborValue(value.toByteArray());
    case QMetaType::QDateTime:
        return QCborValue(value.toDateTime().toUTC());
    case QMetaType::QUrl:
        return QCborValue(value.toUrl());
    case QMetaType::QStringList:
        return QCborArray::fromStringList(value.toStringList());
    case QMetaType::QVariantList: {
        QCborArray array;
        for (const QVariant &item : value.toList())
            array.append(encode(item, depth + 1));
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QCborMap map;
        const QVariantMap items = value.toMap();
        for (auto it = items.cbegin(); it != items.cend(); ++it)
            map.insert(it.key(), encode(it.value(), depth + 1));
        return map;
    }
    default:
        break;
    }
    QVariant object = value;
    if (object.metaType() == QMetaType::fromType<ObjectPtr>() || object.convert(QMetaType::fromType<ObjectPtr>())) {
        const ObjectPtr pointer = object.value<ObjectPtr>();
        if (!pointer)
            return QCborValue(QCborValue::Null);
        return encodeObject(*pointer, depth);
    }
    const QMetaType type = value.metaType();
    if ((type.flags() & QMetaType::IsGadget) && type.metaObject()) {
        QCborMap map;
        map.insert(kArchiveStructKey, QString::fromLatin1(type.name()));
        encodeProperties(type.metaObject(), value.constData(), map, depth);
        return map;
    }
    TW_LOG_ERROR(QStringLiteral("cannot archive a value of type %1").arg(QString::fromLatin1(value.typeName())));
    return QCborValue(QCborValue::Undefined);
}

// Sets every stored, writable property of the gadget at `gadget`: to its entry in `map` when present,
// else to the empty value of its type.
void decodeProperties(const QMetaObject *meta, void *gadget, const QCborMap &map, const QString &className,
                      int depth)
{
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isWritable() || !property.isStored())
            continue;
        const QString name = QString::fromLatin1(property.name());
        const QMetaType type = property.metaType();
        QVariant value = map.contains(name) ? decode(map.value(name), depth + 1) : QVariant();
        if (type != QMetaType::fromType<QVariant>()) {
            if (!value.isValid()) {
                value = QVariant(type);
            } else if (value.metaType() != type && (!kindFits(value, type) || !value.convert(type))) {
                TW_LOG_ERROR(QStringLiteral("cannot unarchive %1.%2: the archived value is not a %3")
                                 .arg(className, name, QString::fromLatin1(type.name())));
                value = QVariant(type);
            }
        }
        property.writeOnGadget(gadget, value);
    }
}

QVariant decodeStruct(const QCborMap &map, int depth)
{
    const QString typeName = map.value(kArchiveStructKey).toString();
    const QMetaType type = QMetaType::fromName(typeName.toLatin1());
    if (!type.isValid() || !(type.flags() & QMetaType::IsGadget) || !type.metaObject()) {
        TW_LOG_ERROR(QStringLiteral("cannot unarchive: unknown value type %1").arg(typeName));
        return QVariant();
    }
    if (depth > kMaximumDepth) {
        TW_LOG_ERROR(QStringLiteral("cannot unarchive %1: values nested too deeply").arg(typeName));
        return QVariant();
    }
    QVariant value(type);
    decodeProperties(type.metaObject(), value.data(), map, typeName, depth);
    return value;
}

ObjectPtr decodeObject(const QCborMap &map, int depth)
{
    const QCborValue classValue = map.value(kArchiveClassKey);
    if (!classValue.isString()) {
        TW_LOG_ERROR(QStringLiteral("cannot unarchive: no class name"));
        return nullptr;
    }
    const QString className = classValue.toString();
    if (depth > kMaximumDepth) {
        TW_LOG_ERROR(QStringLiteral("cannot unarchive %1: objects nested too deeply").arg(className));
        return nullptr;
    }
    ObjectPtr object = ClassRegistry::create(className);
    if (!object) {
        TW_LOG_ERROR(QStringLiteral("cannot unarchive: unknown class %1").arg(className));
        return nullptr;
    }
    decodeProperties(object->archiveMetaObject(), object->gadget(), map, className, depth);
    return object;
}

QVariant decode(const QCborValue &value, int depth)
{
    switch (value.type()) {
    case QCborValue::Integer:
        return QVariant(value.toInteger());
    case QCborValue::Double:
        return QVariant(value.toDouble());
    case QCborValue::True:
    case QCborValue::False:
        return QVariant(value.toBool());
    case QCborValue::String:
        return QVariant(value.toString());
    case QCborValue::ByteArray:
        return QVariant(value.toByteArray());
    case QCborValue::DateTime:
        return QVariant(value.toDateTime().toUTC());
    case QCborValue::Url:
        return QVariant(value.toUrl());
    case QCborValue::Array: {
        QVariantList list;
        const QCborArray array = value.toArray();
        list.reserve(array.size());
        for (const QCborValue &item : array)
            list.append(decode(item, depth + 1));
        return list;
    }
    case QCborValue::Map: {
        const QCborMap map = value.toMap();
        if (map.contains(kArchiveClassKey))
            return QVariant::fromValue(decodeObject(map, depth));
        if (map.contains(kArchiveStructKey))
            return decodeStruct(map, depth);
        QVariantMap result;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            result.insert(it.key().toString(), decode(it.value(), depth + 1));
        return result;
    }
    default:
        return QVariant();
    }
}

} // namespace

QCborMap archiveToCbor(const Object &object)
{
    return encodeObject(object, 0);
}

QByteArray archive(const Object &object)
{
    return archiveToCbor(object).toCborValue().toCbor();
}

std::shared_ptr<Object> unarchiveFromCbor(const QCborMap &map)
{
    return decodeObject(map, 0);
}

std::shared_ptr<Object> unarchive(const QByteArray &data)
{
    QCborStreamReader reader(data);
    const QCborValue value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError) {
        TW_LOG_ERROR(QStringLiteral("cannot unarchive: %1 at byte %2")
                         .arg(reader.lastError().toString())
                         .arg(reader.currentOffset()));
        return nullptr;
    }
    if (reader.currentOffset() != data.size()) {
        TW_LOG_ERROR(QStringLiteral("cannot unarchive: %1 unexpected bytes after the archive")
                         .arg(data.size() - reader.currentOffset()));
        return nullptr;
    }
    if (!value.isMap()) {
        TW_LOG_ERROR(QStringLiteral("cannot unarchive: not an archived object"));
        return nullptr;
    }
    return unarchiveFromCbor(value.toMap());
}

QCborValue archiveValue(const QVariant &value)
{
    return encode(value, 0);
}

QVariant unarchiveValue(const QCborValue &value)
{
    return decode(value, 0);
}

} // namespace platform
