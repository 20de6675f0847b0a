#include "VeskDatabase/Utilities/VeskPropertyList.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QVariantList>
#include <QVariantMap>
#include <QtNumeric>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Property-list dates count from 2001-01-01 UTC.
constexpr qint64 kReferenceDateMSecs = 978307200000;

struct PlistFree
{
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// libplist makes string nodes from C strings, and reads a one-byte string of a binary list back
// up to its first NUL, while it keeps the length of a UTF-16 one. Its writer also takes two strings
// that agree up to their first NUL for one, and may write one object for both. A text holding a
// NUL therefore goes into the list as a stand-in of its own, a one-byte text that is no other
// text of the value, and the finished list's stand-ins are written over as the texts, in UTF-16
// (`writeStandIns`).

void appendBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
}

quint64 readBigEndian(const QByteArray &data, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(data.at(at + i));
    return value;
}

// An object's marker with its count: in the low half of the marker below 15, else as an integer.
void appendMarker(QByteArray &out, quint8 kind, quint64 count)
{
    if (count < 15) {
        out.append(char(kind << 4 | count));
        return;
    }
    out.append(char(kind << 4 | 0xf));
    out.append(char(0x13));
    appendBigEndian(out, count, 8);
}

void appendUtf16String(QByteArray &out, const QString &text)
{
    appendMarker(out, 0x6, quint64(text.size()));
    for (const QChar c : text)
        appendBigEndian(out, c.unicode(), 2);
}

int offsetSize(quint64 largest)
{
    return largest <= 0xff ? 1 : largest <= 0xffff ? 2 : largest <= 0xffffffffu ? 4 : 8;
}

// The header, the objects at `offsets` in that order, the offset table and the trailer.
QByteArray assembleList(const QByteArray &objects, const std::vector<quint64> &offsets, int refSize,
                        quint64 top)
{
    QByteArray out = QByteArrayLiteral("bplist00") + objects;
    const quint64 tableAt = quint64(out.size());
    const int size = offsetSize(tableAt);
    for (const quint64 offset : offsets)
        appendBigEndian(out, offset, size);
    out.append(6, '\0');
    out.append(char(size));
    out.append(char(refSize));
    appendBigEndian(out, offsets.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, tableAt, 8);
    return out;
}

// The texts holding a NUL of one value, each with its stand-in.
struct StandIns
{
    QSet<QString> taken; // every text of the value, map keys included
    QHash<QString, QByteArray> byText;
    QHash<QByteArray, QString> byStandIn;
    int next = 0;

    QByteArray standIn(const QString &text)
    {
        const auto known = byText.constFind(text);
        if (known != byText.cend())
            return *known;
        QByteArray name;
        do
            name = "vesk.nul." + QByteArray::number(next++);
        while (taken.contains(QString::fromLatin1(name)));
        byText.insert(text, name);
        byStandIn.insert(name, text);
        return name;
    }
};

PlistPtr stringNode(const QString &text, StandIns *standIns)
{
    if (!text.contains(QChar(0)))
        return PlistPtr(plist_new_string(text.toUtf8().constData()));
    if (!standIns)
        return nullptr;
    return PlistPtr(plist_new_string(standIns->standIn(text).constData()));
}

// A one-byte string's count and where its bytes begin, or nothing for another object.
std::optional<std::pair<quint64, qsizetype>> asciiString(const QByteArray &data, qsizetype at, qsizetype end)
{
    if (at >= end || (quint8(data.at(at)) >> 4) != 0x5)
        return std::nullopt;
    const quint64 small = quint8(data.at(at)) & 0xf;
    if (small < 15)
        return std::make_pair(small, at + 1);
    if (at + 2 > end || (quint8(data.at(at + 1)) >> 4) != 0x1)
        return std::nullopt;
    const int size = 1 << (quint8(data.at(at + 1)) & 0xf);
    if (size > 8 || at + 2 + size > end)
        return std::nullopt;
    return std::make_pair(readBigEndian(data, at + 2, size), at + 2 + size);
}

// The list libplist wrote, with every stand-in written as its text in UTF-16; nothing when the
// list is not laid out as libplist lays it out.
std::optional<QByteArray> writeStandIns(const QByteArray &list, const StandIns &standIns)
{
    constexpr qsizetype kTrailer = 32;
    if (list.size() < 8 + kTrailer)
        return std::nullopt;
    const qsizetype trailer = list.size() - kTrailer;
    const int size = quint8(list.at(trailer + 6));
    const int refSize = quint8(list.at(trailer + 7));
    const quint64 count = readBigEndian(list, trailer + 8, 8);
    const quint64 top = readBigEndian(list, trailer + 16, 8);
    const quint64 tableAt = readBigEndian(list, trailer + 24, 8);
    if (size < 1 || size > 8 || tableAt > quint64(trailer) || count > (quint64(trailer) - tableAt) / quint64(size))
        return std::nullopt;
    std::vector<quint64> offsets(count);
    for (quint64 i = 0; i < count; ++i)
        offsets[i] = readBigEndian(list, qsizetype(tableAt + i * quint64(size)), size);
    // Objects follow one another; each ends where the next in the file begins.
    std::vector<quint64> order(count);
    for (quint64 i = 0; i < count; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](quint64 a, quint64 b) { return offsets[a] < offsets[b]; });
    QByteArray objects;
    std::vector<quint64> moved(count);
    for (size_t n = 0; n < order.size(); ++n) {
        const quint64 at = offsets[order[n]];
        const quint64 end = n + 1 < order.size() ? offsets[order[n + 1]] : tableAt;
        if (at < 8 || end < at || end > tableAt)
            return std::nullopt;
        moved[order[n]] = 8 + quint64(objects.size());
        const auto string = asciiString(list, qsizetype(at), qsizetype(end));
        if (string && string->first <= end - quint64(string->second)) {
            const auto text = standIns.byStandIn.constFind(list.mid(string->second, qsizetype(string->first)));
            if (text != standIns.byStandIn.cend()) {
                appendUtf16String(objects, *text);
                continue;
            }
        }
        objects.append(list.mid(qsizetype(at), qsizetype(end - at)));
    }
    return assembleList(objects, moved, refSize, top);
}

PlistPtr toPlist(const QVariant &value, StandIns *standIns)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return stringNode(value.toString(), standIns);
    case QMetaType::Bool:
        return PlistPtr(plist_new_bool(value.toBool()));
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        // Signed values travel as their two's-complement bits and come back the same way.
        return PlistPtr(plist_new_uint(static_cast<uint64_t>(value.toLongLong())));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        // Integers read back as signed, so a larger one would come back negative.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return nullptr;
        return PlistPtr(plist_new_uint(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return PlistPtr(plist_new_real(value.toDouble()));
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return nullptr;
        qint64 ms = 0;
        if (qSubOverflow(date.toMSecsSinceEpoch(), kReferenceDateMSecs, &ms))
            return nullptr;
        const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        // libplist keeps whole seconds in 32 bits, and reads a date in the last second before the
        // reference date back as one in the first second after it: such dates would come back as
        // other dates.
        if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
            return nullptr;
        if (ms > -1000 && ms < 0)
            return nullptr;
        return PlistPtr(plist_new_date(int32_t(seconds), int32_t((ms - seconds * 1000) * 1000)));
    }
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return PlistPtr(plist_new_data(data.constData(), uint64_t(data.size())));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        PlistPtr array(plist_new_array());
        for (const QVariant &item : value.toList()) {
            PlistPtr node = toPlist(item, standIns);
            if (!node)
                return nullptr;
            plist_array_append_item(array.get(), node.release());
        }
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        PlistPtr dict(plist_new_dict());
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // A key is a C string to libplist: one with a NUL would be cut short.
            if (it.key().contains(QChar(0)))
                return nullptr;
            PlistPtr node = toPlist(it.value(), standIns);
            if (!node)
                return nullptr;
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), node.release());
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

QString takeString(char *text)
{
    QString out = QString::fromUtf8(text);
    free(text);
    return out;
}

std::optional<QVariant> fromPlist(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return QVariant(QString::fromUtf8(text, qsizetype(length)));
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    case PLIST_UINT: {
        uint64_t n = 0;
        plist_get_uint_val(node, &n);
        return QVariant(static_cast<qint64>(n));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_DATE: {
        // libplist answers the whole seconds cut toward zero and the fraction cut to microseconds,
        // without its sign: rebuild the distance from the reference date to the nearest
        // millisecond and give it the sign of the seconds.
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const qint64 distance = std::abs(qint64(sec)) * 1000 + (std::abs(qint64(usec)) + 500) / 1000;
        return QVariant(
            QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecs + (sec < 0 ? -distance : distance), Qt::UTC));
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        QByteArray data(bytes, qsizetype(length));
        free(bytes);
        return QVariant(data);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            std::optional<QVariant> item = fromPlist(plist_array_get_item(node, i));
            if (!item)
                return std::nullopt;
            list.append(*item);
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            if (!item) {
                free(key);
                break;
            }
            const QString name = takeString(key);
            std::optional<QVariant> value = fromPlist(item);
            if (!value) {
                free(iter);
                return std::nullopt;
            }
            map.insert(name, *value);
        }
        free(iter);
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

// Whether a text of the value holds a NUL; every text, map keys included, into `texts` if given.
bool collectTexts(const QVariant &value, QSet<QString> *texts)
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        if (texts)
            texts->insert(text);
        return text.contains(QChar(0));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        bool nul = false;
        for (const QVariant &item : value.toList())
            nul = collectTexts(item, texts) || nul;
        return nul;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        bool nul = false;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (texts)
                texts->insert(it.key());
            nul = collectTexts(it.value(), texts) || nul;
        }
        return nul;
    }
    default:
        return false;
    }
}

} // namespace

std::optional<QByteArray> veskBinaryPropertyList(const QVariant &value)
{
    // Values without a NUL in their texts (nearly all) go as libplist writes them.
    StandIns standIns;
    const bool nul = collectTexts(value, nullptr);
    if (nul)
        collectTexts(value, &standIns.taken);
    const PlistPtr root = toPlist(value, nul ? &standIns : nullptr);
    if (!root)
        return std::nullopt;
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    if (!bytes)
        return std::nullopt;
    QByteArray data(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    if (!nul)
        return data;
    return writeStandIns(data, standIns);
}

std::optional<QVariant> veskPropertyListValue(const QByteArray &data)
{
    if (data.isEmpty())
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    if (!root)
        return std::nullopt;
    const PlistPtr owner(root);
    return fromPlist(root);
}
