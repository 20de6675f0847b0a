/*
 * Turns archivable objects and plain values into CBOR and back. The general path builds QCborValue
 * trees through encode, encodeObject and encodeProperties, while archive() writes bytes directly
 * with putObject and the put helpers, handing any value that is not plain to encode and appending
 * its bytes. Decoding always goes through QCborValue: unarchive parses the bytes, and decode
 * dispatches on the CBOR type, turning maps that carry the class key into registry-created objects
 * and maps that carry the struct key into gadget values. Both directions pass a depth counter that
 * each nesting level raises, and they stop past kMaximumDepth.
 */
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
#include <cmath>
#include <cstring>
#include <limits>

namespace platform {

namespace {

// An object graph deeper than this is taken for a cycle rather than data.
constexpr int kMaximumDepth = 256;

// Strings and byte arrays are nil only when null, not when merely empty, so an empty string still
// writes an entry; a URL is nil when empty and a date when invalid. Any other kind is nil only if
// it is, or converts to, a null ObjectPtr, so a zero number or false is always written.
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
    // Works on a copy because convert() changes the variant it is called on.
    QVariant object = value;
    if (object.metaType() == QMetaType::fromType<ObjectPtr>() ||
        object.convert(QMetaType::fromType<ObjectPtr>()))
        return !object.value<ObjectPtr>();
    return false;
}

// Declared ahead because encoding and decoding recurse through the object, struct and property
// helpers below.
QCborValue encode(const QVariant &value, int depth);
QVariant decode(const QCborValue &value, int depth);

// The integer kinds every value of which is a signed 64-bit integer.
bool isSignedIntegerKind(int typeId)
{
    // The unsigned kinds up to UInt are listed because all their values fit a qint64. ULong and
    // ULongLong are left out and go through a range check in encode.
    switch (typeId) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return true;
    default:
        return false;
    }
}

// Whether a decoded entry is of a kind the property's type holds. QVariant would turn almost
// anything into text or a boolean, so an entry of another kind would silently become a value the
// row never held.
bool kindFits(const QVariant &value, QMetaType type)
{
    const int from = value.typeId();
    // decode yields LongLong for CBOR integers and Double for CBOR doubles, so a numeric property
    // accepts either; for example, an archived 3.0 passes here for an int property, and convert()
    // does the rest.
    if (isSignedIntegerKind(type.id()))
        return from == QMetaType::LongLong || from == QMetaType::Double;
    switch (type.id()) {
    case QMetaType::Bool:
        return from == QMetaType::Bool;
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
    // decode builds every CBOR array as a generic QVariantList, so a string list comes back that
    // way; a single non-string item rejects the whole entry.
    case QMetaType::QStringList: {
        if (from != QMetaType::QVariantList)
            return false;
        const QVariantList items = value.toList();
        return std::all_of(items.cbegin(), items.cend(),
                           [](const QVariant &item) { return item.typeId() == QMetaType::QString; });
    }
    // Other kinds, such as gadgets and object pointers, are left to QVariant::convert.
    default:
        return true;
    }
}

// Calls `visit(name, value)` for each stored, writable property of the gadget at `gadget` whose
// value is not nil, in declaration order (a base class's first).
template <class Visit> void forEachArchivedProperty(const QMetaObject *meta, const void *gadget, Visit visit)
{
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // decodeProperties skips exactly the same properties, so both directions agree on which
        // keys exist.
        if (!property.isWritable() || !property.isStored())
            continue;
        const QVariant value = property.readOnGadget(gadget);
        if (!isNil(value))
            visit(property.name(), value);
    }
}

// Adds one entry per stored, writable, non-nil property of the gadget at `gadget`.
void encodeProperties(const QMetaObject *meta, const void *gadget, QCborMap &map, int depth)
{
    forEachArchivedProperty(meta, gadget, [&](const char *name, const QVariant &value) {
        // Undefined means encode has already logged a kind it cannot archive. The entry is dropped
        // instead of being written, so the remaining properties still archive.
        const QCborValue encoded = encode(value, depth + 1);
        if (!encoded.isUndefined())
            map.insert(QString::fromLatin1(name), encoded);
    });
}

QCborMap encodeObject(const Object &object, int depth)
{
    QCborMap map;
    // The class is written before the depth check, so an object that is too deep still names its
    // class and reads back as an empty instance.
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
    // Every listed integer kind is widened to qint64; the sign is carried by the CBOR major type.
    if (isSignedIntegerKind(value.typeId()))
        return QCborValue(value.toLongLong());
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QCborValue(value.toBool());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        // For example, 2^63 is above qint64's maximum of 9223372036854775807, so it is refused.
        // encodeProperties then omits the property.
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
        // Converted to UTC, so the stored text does not depend on the source time zone; decode
        // converts to UTC as well.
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
        // A QVariantHash is read through toMap, so it is archived exactly like a QVariantMap.
        const QVariantMap items = value.toMap();
        for (auto it = items.cbegin(); it != items.cend(); ++it)
            map.insert(it.key(), encode(it.value(), depth + 1));
        return map;
    }
    default:
        break;
    }
    // Tried only after the switch, so plain kinds never pay for a conversion attempt.
    QVariant object = value;
    if (object.metaType() == QMetaType::fromType<ObjectPtr>() ||
        object.convert(QMetaType::fromType<ObjectPtr>())) {
        const ObjectPtr pointer = object.value<ObjectPtr>();
        if (!pointer)
            return QCborValue(QCborValue::Null);
        return encodeObject(*pointer, depth);
    }
    const QMetaType type = value.metaType();
    // A Q_GADGET value is stored under its type name, which decodeStruct looks up with
    // QMetaType::fromName; that name must be registered when the value is read.
    if ((type.flags() & QMetaType::IsGadget) && type.metaObject()) {
        QCborMap map;
        map.insert(kArchiveStructKey, QString::fromLatin1(type.name()));
        encodeProperties(type.metaObject(), value.constData(), map, depth);
        return map;
    }
    // Any other kind is logged and becomes undefined, which the callers above drop.
    TW_LOG_ERROR(
        QStringLiteral("cannot archive a value of type %1").arg(QString::fromLatin1(value.typeName())));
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
        // A missing entry gives an invalid variant, which becomes the type's empty value below, so
        // every property is reset even when the archive omits it.
        QVariant value = map.contains(name) ? decode(map.value(name), depth + 1) : QVariant();
        // A property of type QVariant takes whatever decode produced, including an invalid
        // variant.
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
    // The type lookup comes before the depth check, so an unknown type is reported as unknown even
    // when it is also nested too deeply.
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
    // QVariant(type) default-constructs the value, and decodeProperties fills it in place through
    // data().
    QVariant value(type);
    decodeProperties(type.metaObject(), value.data(), map, typeName, depth);
    return value;
}

ObjectPtr decodeObject(const QCborMap &map, int depth)
{
    // The class entry must be a string. When it is not, the result is null, which decode wraps as
    // a null ObjectPtr.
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
    // Uses the same archive meta object and gadget pointer that encodeObject reads from.
    decodeProperties(object->archiveMetaObject(), object->gadget(), map, className, depth);
    return object;
}

QVariant decode(const QCborValue &value, int depth)
{
    // Every CBOR integer becomes a qint64 here; only decodeProperties converts it to a property's
    // declared width.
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
        // The class key is checked before the struct key, so a map that holds both decodes as an
        // object. A map with neither becomes a QVariantMap whose keys are converted with toString.
        if (map.contains(kArchiveClassKey))
            return QVariant::fromValue(decodeObject(map, depth));
        if (map.contains(kArchiveStructKey))
            return decodeStruct(map, depth);
        QVariantMap result;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            result.insert(it.key().toString(), decode(it.value(), depth + 1));
        return result;
    }
    // Null, undefined, other tags and simple values give an invalid variant, which
    // decodeProperties turns into the property type's empty value.
    default:
        return QVariant();
    }
}

// ---- the byte form written straight out
//
// Every stored row is archived on its writer's commit path, so the byte form skips what the general
// form costs there: a QCborMap (an allocation per entry), a stream writer over a QBuffer (a device
// write per item) and Qt's date text (two printf-style formats per date). The bytes are the general
// form's to the byte, as rows already stored were written with it: CBOR's shortest heads, text as
// UTF-8, doubles as 8 bytes, a date as tag 0 over its ISO text. Everything but plain values (lists
// of values, maps, nested objects, structs, URLs, integers that may not fit) takes the general
// encoder and is appended as it encodes it.

enum CborMajor : quint8
{
    kUnsigned = 0,
    kNegative = 1,
    kBytes = 2,
    kText = 3,
    kArray = 4,
    kMap = 5,
    kTag = 6,
};

// The major type goes in the top three bits. A value under 24 fits in the low five; otherwise
// markers 24 to 27 announce 1, 2, 4 or 8 big-endian bytes. For example, a text of length 300
// writes 0x79 and then 0x01 0x2c.
void putHead(QByteArray &out, quint8 major, quint64 value)
{
    const char type = char(major << 5);
    if (value < 24) {
        out.append(char(type | char(value)));
        return;
    }
    int bytes = 8;
    char marker = 27;
    if (value <= 0xff) {
        bytes = 1;
        marker = 24;
    } else if (value <= 0xffff) {
        bytes = 2;
        marker = 25;
    } else if (value <= 0xffffffffu) {
        bytes = 4;
        marker = 26;
    }
    out.append(char(type | marker));
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// A negative n is stored as -1-n under major type 1, so -10 writes the single byte 0x29. For the
// qint64 minimum, -1-n is the maximum and does not overflow.
void putInteger(QByteArray &out, qint64 value)
{
    if (value >= 0)
        putHead(out, kUnsigned, quint64(value));
    else
        putHead(out, kNegative, quint64(-1 - value));
}

void putDouble(QByteArray &out, double value)
{
    // QCborValue writes every NaN as the one quiet NaN.
    if (std::isnan(value))
        value = std::numeric_limits<double>::quiet_NaN();
    // memcpy reads the double's bits without breaking aliasing rules; the bytes are then written
    // most significant first, as CBOR requires, after the 0xfb marker for an 8-byte float.
    quint64 bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    out.append(char(0xfb));
    for (int i = 7; i >= 0; --i)
        out.append(char((bits >> (8 * i)) & 0xff));
}

// An all-ASCII string copies each UTF-16 unit as one byte, so its length in bytes equals its unit
// count. Any unit of 0x80 or more takes the UTF-8 path, where the head holds the byte count: "é"
// is one unit but two bytes.
void putText(QByteArray &out, QStringView text)
{
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    bool ascii = true;
    for (qsizetype i = 0; i < size && ascii; ++i)
        ascii = units[i] < 0x80;
    if (!ascii) {
        const QByteArray utf8 = text.toUtf8();
        putHead(out, kText, quint64(utf8.size()));
        out.append(utf8);
        return;
    }
    putHead(out, kText, quint64(size));
    // Resizing once and writing through the pointer avoids an append per character.
    const qsizetype at = out.size();
    out.resize(at + size);
    char *bytes = out.data() + at;
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(units[i]);
}

// A property name: Latin-1, as the general form reads it.
void putName(QByteArray &out, const char *name)
{
    const qsizetype size = qsizetype(std::strlen(name));
    // Latin-1 bytes of 0x80 or more need two UTF-8 bytes each, so such names go through QString. A
    // pure ASCII name is already valid UTF-8 and is copied as it is.
    if (std::any_of(name, name + size, [](char c) { return quint8(c) >= 0x80; })) {
        putText(out, QString::fromLatin1(name, size));
        return;
    }
    putHead(out, kText, quint64(size));
    out.append(name, size);
}

// Writes exactly `width` digits, padded with zeros; for example, width 3 and value 7 give "007".
// Digits beyond the width are dropped.
void putDigits(char *out, int width, int value)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

// The UTC form of a date whose year has four digits (the only ones written here).
QDateTime utcOf(const QDateTime &value)
{
    // Skips the conversion when the date is already in UTC.
    return value.timeSpec() == Qt::UTC ? value : value.toUTC();
}

// Years outside 1 to 9999 do not fit the four-digit field, so putPlain returns false for them and
// the general encoder writes the date.
bool hasFourDigitYear(const QDateTime &utc)
{
    const int year = utc.date().year();
    return utc.isValid() && year >= 1 && year <= 9999;
}

// As QDateTime::toString(Qt::ISODateWithMs) writes a UTC date ("2026-12-13T06:43:51.123Z"), which
// is the text QCborValue stores under tag 0.
void putDate(QByteArray &out, const QDateTime &utc)
{
    const QDate date = utc.date();
    const QTime time = utc.time();
    const struct
    {
        int width;
        int value;
        char after;
    } fields[] = {{4, date.year(), '-'}, {2, date.month(), '-'},  {2, date.day(), 'T'},
                  {2, time.hour(), ':'}, {2, time.minute(), ':'}, {2, time.second(), '.'},
                  {3, time.msec(), 'Z'}};
    // 24 is 17 digits (4+2+2+2+2+2+3) plus 7 separators. No terminator is written, so sizeof text
    // is exactly the length in the head.
    char text[24];
    char *at = text;
    for (const auto &field : fields) {
        putDigits(at, field.width, field.value);
        at += field.width;
        *at++ = field.after;
    }
    // Tag 0 is the single byte 0xc0, and the 24-byte text head is 0x78 0x18, since 24 no longer
    // fits the short form.
    putHead(out, kTag, 0);
    putHead(out, kText, sizeof text);
    out.append(text, sizeof text);
}

// Writes a plain value; false (nothing written) for a kind the general encoder handles.
bool putPlain(QByteArray &out, const QVariant &value)
{
    // Covers the same kinds as encode's integer path, so the bytes match.
    if (isSignedIntegerKind(value.typeId())) {
        putInteger(out, value.toLongLong());
        return true;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        // 0xf5 and 0xf4 are CBOR's simple values true and false.
        out.append(value.toBool() ? char(0xf5) : char(0xf4));
        return true;
    case QMetaType::Float:
    case QMetaType::Double:
        putDouble(out, value.toDouble());
        return true;
    case QMetaType::QString:
        // Reads the QString in place through constData() to avoid a copy; the cast is sound
        // because typeId was checked.
        putText(out, *static_cast<const QString *>(value.constData()));
        return true;
    case QMetaType::QByteArray: {
        const QByteArray &bytes = *static_cast<const QByteArray *>(value.constData());
        putHead(out, kBytes, quint64(bytes.size()));
        out.append(bytes);
        return true;
    }
    case QMetaType::QStringList: {
        const QStringList &items = *static_cast<const QStringList *>(value.constData());
        putHead(out, kArray, quint64(items.size()));
        for (const QString &item : items)
            putText(out, item);
        return true;
    }
    // An out-of-range date returns false before anything is written, so the caller's fallback
    // starts from a clean buffer.
    case QMetaType::QDateTime: {
        const QDateTime utc = utcOf(*static_cast<const QDateTime *>(value.constData()));
        if (!hasFourDigitYear(utc))
            return false;
        putDate(out, utc);
        return true;
    }
    // ULong, ULongLong, URLs, lists, maps, objects and gadgets return false with nothing written,
    // and go to the general encoder.
    default:
        return false;
    }
}

void putObject(QByteArray &out, const Object &object)
{
    // The map's length comes first, so each entry is tried into a scratch buffer; an entry the
    // general encoder cannot archive is left out, as there.
    const QMetaObject *meta = object.archiveMetaObject();
    const void *gadget = object.gadget();
    QByteArray entries;
    entries.reserve(256);
    // Starts at 1 to count the class entry, which is written outside the buffer.
    quint64 count = 1;
    forEachArchivedProperty(meta, gadget, [&](const char *name, const QVariant &value) {
        // The mark lets a rejected entry's name be cut off again.
        const qsizetype mark = entries.size();
        putName(entries, name);
        if (!putPlain(entries, value)) {
            // Depth 1, because this object is depth 0, matching encodeProperties' depth + 1.
            const QCborValue encoded = encode(value, 1);
            if (encoded.isUndefined()) {
                entries.truncate(mark);
                return;
            }
            entries.append(encoded.toCbor());
        }
        ++count;
    });
    // The head carries the final count, then the class entry, then the buffered property entries.
    putHead(out, kMap, count);
    putText(out, kArchiveClassKey);
    putText(out, object.className());
    out.append(entries);
}

} // namespace

// Returns the general tree form for callers that work with CBOR maps rather than bytes.
QCborMap archiveToCbor(const Object &object)
{
    return encodeObject(object, 0);
}

// 320 is only a starting capacity; larger objects grow the buffer.
QByteArray archive(const Object &object)
{
    QByteArray bytes;
    bytes.reserve(320);
    putObject(bytes, object);
    return bytes;
}

std::shared_ptr<Object> unarchiveFromCbor(const QCborMap &map)
{
    return decodeObject(map, 0);
}

// Parses exactly one CBOR value, and rejects it on a parse error, on trailing bytes or when it is
// not a map, before decoding it as an object at depth 0.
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
    // Two archives joined together are rejected here instead of reading just the first.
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
