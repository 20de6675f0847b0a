/*
 * Converts between TWWebArchive and its property-list dictionary in both directions. fromData
 * parses the bytes into a QVariant tree and walks it with archiveFromValue. That function reads
 * each resource leniently through resourceFromValue and recurses into subframes up to a depth
 * limit. data() builds the reverse tree with archiveValue and resourceValue and writes it as a
 * binary property list. Mistyped entries read as absent, and empty lists and null texts are left
 * out when writing.
 */
#include "Models/TWWebArchive.h"

#include "VeskDatabase/Utilities/VeskPropertyList.h"

#include <QVariantList>
#include <QVariantMap>

namespace {

// Subframes nest archives; a page deeper than this is no page anyone copied.
constexpr int kMaxFrameDepth = 32;

QString textEntry(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    // Only a string counts: a number or data stored under a text key reads as a null QString,
    // which resourceValue then leaves out on writing.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

std::optional<TWWebResource> resourceFromValue(const QVariant &value)
{
    // A non-dictionary gives nothing, so the main resource reads as absent and a bad list item is
    // skipped rather than failing the archive.
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    TWWebResource resource;
    const QVariant data = map.value(TWWebResourceDataKey);
    // Data of any other kind leaves the resource's data null, which resourceValue writes back as
    // an empty byte array.
    if (data.typeId() == QMetaType::QByteArray)
        resource.data = data.toByteArray();
    resource.url = textEntry(map, TWWebResourceURLKey);
    resource.mimeType = textEntry(map, TWWebResourceMIMETypeKey);
    resource.textEncodingName = textEntry(map, TWWebResourceTextEncodingNameKey);
    resource.frameName = textEntry(map, TWWebResourceFrameNameKey);
    return resource;
}

std::optional<TWWebArchive> archiveFromValue(const QVariant &value, int depth)
{
    // The top archive is depth 0, so frames nest down to depth 32; one at depth 33 is dropped like
    // a mistyped entry, which also bounds the recursion on a hostile file.
    if (value.typeId() != QMetaType::QVariantMap || depth > kMaxFrameDepth)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    TWWebArchive archive;
    archive.mainResource = resourceFromValue(map.value(TWWebArchiveMainResourceKey));
    for (const QVariant &item : map.value(TWWebArchiveSubresourcesKey).toList()) {
        if (auto resource = resourceFromValue(item))
            archive.subresources.append(std::move(*resource));
    }
    for (const QVariant &item : map.value(TWWebArchiveSubframeArchivesKey).toList()) {
        if (auto frame = archiveFromValue(item, depth + 1))
            archive.subframeArchives.append(std::move(*frame));
    }
    return archive;
}

QVariantMap resourceValue(const TWWebResource &resource)
{
    // The data entry is always written, as an empty byte array when null; the four text entries
    // appear only when non-null.
    QVariantMap map{{TWWebResourceDataKey, resource.data.isNull() ? QByteArray("") : resource.data}};
    if (!resource.url.isNull())
        map.insert(TWWebResourceURLKey, resource.url);
    if (!resource.mimeType.isNull())
        map.insert(TWWebResourceMIMETypeKey, resource.mimeType);
    if (!resource.textEncodingName.isNull())
        map.insert(TWWebResourceTextEncodingNameKey, resource.textEncodingName);
    if (!resource.frameName.isNull())
        map.insert(TWWebResourceFrameNameKey, resource.frameName);
    return map;
}

QVariantMap archiveValue(const TWWebArchive &archive)
{
    QVariantMap map;
    if (archive.mainResource)
        map.insert(TWWebArchiveMainResourceKey, resourceValue(*archive.mainResource));
    if (!archive.subresources.isEmpty()) {
        QVariantList list;
        for (const TWWebResource &resource : archive.subresources)
            list.append(resourceValue(resource));
        map.insert(TWWebArchiveSubresourcesKey, list);
    }
    if (!archive.subframeArchives.isEmpty()) {
        QVariantList list;
        for (const TWWebArchive &frame : archive.subframeArchives)
            list.append(archiveValue(frame));
        map.insert(TWWebArchiveSubframeArchivesKey, list);
    }
    return map;
}

} // namespace

std::optional<TWWebArchive> TWWebArchive::fromData(const QByteArray &bytes)
{
    // Empty bytes give nothing before any parsing is tried.
    if (bytes.isEmpty())
        return std::nullopt;
    const std::optional<QVariant> value = veskPropertyListValue(bytes);
    if (!value)
        return std::nullopt;
    // Parsing succeeded but the root may still be no dictionary, in which case archiveFromValue
    // gives nothing.
    return archiveFromValue(*value, 0);
}

QByteArray TWWebArchive::data() const
{
    // Every value here has a property-list form.
    return veskBinaryPropertyList(archiveValue(*this)).value_or(QByteArray());
}
