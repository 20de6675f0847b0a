// The serializer pairs the database offers. Each ignores collection and key.
#include "VeskDatabase/VeskDatabase.h"

#include "VeskDatabase/Utilities/VeskPropertyList.h"
#include "platform/KeyedArchive.h"
#include "platform/Logging.h"
#include "platform/Value.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {

// Timestamps count seconds from 2001-01-01 UTC.
constexpr qint64 kReferenceDateMSecs = 978307200000;
// Eight bytes: the little-endian bit pattern of one IEEE double counting seconds.
constexpr qsizetype kTimestampSize = 8;
// Beyond this many milliseconds from the reference date (some 285 million years) no qint64 count
// of milliseconds since 1970 holds the moment.
constexpr double kTimestampLimitMSecs = 9.0e18;

QByteArray archived(const platform::ObjectPtr &object)
{
    // A null object archives to an empty array, and unarchived turns an empty array back into
    // null.
    return object ? platform::archive(*object) : QByteArray();
}

platform::ObjectPtr unarchived(const QByteArray &data)
{
    return data.isEmpty() ? nullptr : platform::unarchive(data);
}

const QVariant *boxedValue(const platform::ObjectPtr &object)
{
    // Only objects that box a QVariant give a value. Any other class, and null, give nullptr,
    // which each serializer handles in its own way.
    const auto *value = dynamic_cast<const platform::Value *>(object.get());
    return value ? &value->value() : nullptr;
}

} // namespace

VeskDatabaseSerializer VeskDatabase::defaultSerializer()
{
    return
        [](const QString &, const QString &, const platform::ObjectPtr &object) -> std::optional<QByteArray> {
        return archived(object);
    };
}

VeskDatabaseDeserializer VeskDatabase::defaultDeserializer()
{
    return [](const QString &, const QString &, const QByteArray &data) { return unarchived(data); };
}

VeskDatabaseSerializer VeskDatabase::propertyListSerializer()
{
    return [](const QString &, const QString &, const platform::ObjectPtr &object) {
        const QVariant *value = boxedValue(object);
        // Without a boxed value, or when the value has no binary property-list form, nothing is
        // returned and the failure is logged with the object's class.
        std::optional<QByteArray> data = value ? veskBinaryPropertyList(*value) : std::nullopt;
        if (!data)
            VESK_LOG_ERROR(QStringLiteral("A %1 has no property-list form")
                               .arg(object ? object->className() : QStringLiteral("nil")));
        return data;
    };
}

VeskDatabaseDeserializer VeskDatabase::propertyListDeserializer()
{
    return [](const QString &, const QString &, const QByteArray &data) -> platform::ObjectPtr {
        std::optional<QVariant> value = veskPropertyListValue(data);
        // Data that reads as no property list gives a null object, with nothing logged.
        if (!value)
            return nullptr;
        return platform::Value::make(std::move(*value));
    };
}

VeskDatabaseSerializer VeskDatabase::timestampSerializer()
{
    return [](const QString &, const QString &, const platform::ObjectPtr &object) -> std::optional<QByteArray> {
        const QVariant *value = boxedValue(object);
        // Anything but a boxed valid date falls back to the default archive. The deserializer
        // sends any data that is not exactly eight bytes back through unarchiving.
        if (!value || value->typeId() != QMetaType::QDateTime || !value->toDateTime().isValid())
            return archived(object);
        // In doubles, so that no date, however far, overflows the subtraction.
        const double seconds =
            (double(value->toDateTime().toMSecsSinceEpoch()) - double(kReferenceDateMSecs)) / 1000.0;
        // Example: 2001-01-01T00:01:00Z is 978307260000 ms since 1970, so (978307260000 -
        // 978307200000) / 1000 = 60 seconds, stored as the double's raw bits.
        quint64 bits;
        // memcpy copies the double's bits into an integer without breaking aliasing rules.
        std::memcpy(&bits, &seconds, sizeof bits);
        QByteArray data(kTimestampSize, Qt::Uninitialized);
        // Little-endian on every host, so files move between machines.
        qToLittleEndian(bits, data.data());
        return data;
    };
}

VeskDatabaseDeserializer VeskDatabase::timestampDeserializer()
{
    return [](const QString &, const QString &, const QByteArray &data) -> platform::ObjectPtr {
        if (data.size() != kTimestampSize)
            return unarchived(data);
        const quint64 bits = qFromLittleEndian<quint64>(data.constData());
        double seconds;
        std::memcpy(&seconds, &bits, sizeof seconds);
        const double fromReference = seconds * 1000.0;
        // NaN, infinities and counts past the limit are refused: at the limit, 9e18 + 978307200000
        // is still below qint64's maximum of about 9.22e18.
        if (!std::isfinite(fromReference) || std::fabs(fromReference) > kTimestampLimitMSecs) {
            VESK_LOG_ERROR(QStringLiteral("A timestamp of %1 seconds is no date").arg(seconds));
            return nullptr;
        }
        // The example read back: 60 s gives 60000 ms, and 978307200000 + 60000 = 978307260000, a
        // moment in UTC.
        const qint64 ms = kReferenceDateMSecs + qRound64(fromReference);
        return platform::Value::make(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    };
}
