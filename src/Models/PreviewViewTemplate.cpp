/*
 * Renders the session page by building a Mustache context from a ClipSessionDataObject and handing
 * it, with the template's UTF-8 text, to mstch. valueNode turns stored QVariant values into engine
 * nodes, and objectNode applies it to every archived property of a model object. ClipNode wraps
 * each clip, and pageContext assembles the top-level map the template reads. The shared template
 * is read once from the compiled-in resources; render turns any engine exception into a
 * RenderFailed error instead of letting it escape.
 */
#include "Models/PreviewViewTemplate.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMetaProperty>
#include <QStringDecoder>

#include <mstch/mstch.hpp>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PreviewViewTemplate", text);
}

// Converts recursively, with depth counting the nesting: a value nested more than eight lists or
// maps deep becomes null, as do invalid and null values.
mstch::node valueNode(const QVariant &value, int depth = 0)
{
    // A location map is as deep as stored values get; deeper ones are no template's business.
    if (!value.isValid() || value.isNull() || depth > 8)
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        // Integers that fit an int stay numbers; wider ones become decimal text, so 3000000000
        // renders as "3000000000" rather than being truncated.
        const qint64 number = value.toLongLong();
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            return int(number);
        return std::to_string(number);
    }
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QDateTime:
        // Converted to UTC with milliseconds, so the text does not depend on the local time zone
        // of the machine rendering the page.
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs).toStdString();
    case QMetaType::QByteArray:
        // Bytes (a thumbnail) have no text a page could show.
        return nullptr;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        mstch::array array;
        for (const QVariant &item : value.toList())
            array.push_back(valueNode(item, depth + 1));
        return array;
    }
    case QMetaType::QVariantMap: {
        mstch::map map;
        const QVariantMap entries = value.toMap();
        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
            map.emplace(entry.key().toStdString(), valueNode(entry.value(), depth + 1));
        return map;
    }
    default:
        // Any other type renders as its QVariant text, which is empty for types with no string
        // conversion.
        return value.toString().toStdString();
    }
}

// A stored model object as the template sees it: each of its properties by name.
mstch::node objectNode(const platform::Object *object)
{
    if (!object)
        return nullptr;
    // propertyCount includes inherited properties, so the map holds every archived property, each
    // read from the object's gadget.
    const QMetaObject *meta = object->archiveMetaObject();
    mstch::map map;
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        map.emplace(property.name(), valueNode(property.readOnGadget(object->gadget())));
    }
    return map;
}

// A clip of the page. Its content is made before rendering (a clip that has none is left out); the
// clip's own properties only when the template asks for them.
class ClipNode : public mstch::object
{
public:
    // Content is converted once here; key, uuid, kind and clip are read from the clip only when
    // the engine calls the registered method for that name.
    ClipNode(ClipDataObject::Ptr clip, const QString &content)
        : m_clip(std::move(clip)), m_content(content.toStdString())
    {
        register_methods(this, {{"content", &ClipNode::content},
                                {"key", &ClipNode::key},
                                {"uuid", &ClipNode::uuid},
                                {"kind", &ClipNode::kind},
                                {"clip", &ClipNode::clip}});
    }

private:
    mstch::node content() { return m_content; }
    mstch::node key() { return m_clip->key().toStdString(); }
    mstch::node uuid() { return m_clip->uuid().toStdString(); }
    mstch::node kind() { return m_clip->kind().toStdString(); }
    mstch::node clip() { return objectNode(m_clip->clip().get()); }

    ClipDataObject::Ptr m_clip;
    std::string m_content;
};

mstch::map pageContext(const ClipSessionDataObject &dataObject, PreviewViewTemplate::ClipContent clipContent)
{
    mstch::array clips;
    // Only an upper bound: null clips and clips without known content are skipped, so the array
    // may end up shorter.
    clips.reserve(size_t(dataObject.clips().size()));
    for (const ClipDataObject::Ptr &clip : dataObject.clips()) {
        if (!clip)
            continue;
        // A clip of an unknown kind has logged its warning; the page goes on without it.
        if (std::optional<QString> content = clip->contentIfKnownKind())
            clips.push_back(std::make_shared<ClipNode>(clip, *content));
    }
    return mstch::map{
        {"session", objectNode(dataObject.session().get())},
        {"clips", std::move(clips)},
        {"highlight", dataObject.highlight().toStdString()},
        {"styleURLString", ClipSessionDataObject::styleURLString().toStdString()},
        {"scriptURLString", ClipSessionDataObject::scriptURLString().toStdString()},
        {"contentInline", clipContent == PreviewViewTemplate::ClipContent::Inline},
    };
}

} // namespace

PreviewViewTemplate::Ptr PreviewViewTemplate::templateWithResource(const QString &name)
{
    QFile file(QStringLiteral(":/preview/%1.mustache").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // Decodes the whole file in one call; any invalid UTF-8 sequence sets hasError, and the
    // template is refused rather than rendered with replacement characters.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(file.readAll());
    if (utf8.hasError())
        return nullptr;
    return std::make_shared<const PreviewViewTemplate>(text);
}

PreviewViewTemplate::Ptr PreviewViewTemplate::sharedTemplate()
{
    // Initialised once even under concurrent first calls; a failed load is cached too, so a
    // missing resource stays null for the rest of the process.
    static const Ptr shared = templateWithResource(QStringLiteral("preview.html"));
    return shared;
}

QString PreviewViewTemplate::renderWithDataObject(const ClipSessionDataObject &dataObject,
                                                  platform::Error *error, ClipContent clipContent)
{
    const Ptr shared = sharedTemplate();
    // The error is filled only when the caller passed a pointer; either way the result is an empty
    // string.
    if (!shared) {
        if (error) {
            *error = platform::Error(kErrorDomain, NoTemplate,
                                     {{platform::kLocalizedDescriptionKey,
                                       tr("The page template \"preview.html\" cannot be loaded.")}});
        }
        return {};
    }
    return shared->render(dataObject, error, clipContent);
}

QString PreviewViewTemplate::render(const ClipSessionDataObject &dataObject, platform::Error *error,
                                    ClipContent clipContent) const
{
    try {
        // Uses the UTF-8 copy made at construction and decodes the engine's output as UTF-8.
        return QString::fromStdString(mstch::render(m_utf8, pageContext(dataObject, clipContent)));
    } catch (const std::exception &failure) {
        if (error) {
            *error = platform::Error(
                kErrorDomain, RenderFailed,
                {{platform::kLocalizedDescriptionKey,
                  tr("The page cannot be rendered: %1").arg(QString::fromUtf8(failure.what()))}});
        }
        return {};
    }
}

QUrl PreviewViewTemplate::resourceURL(const QString &name, const QString &extension)
{
    // The URL form of the same ":/preview/" resource folder that templateWithResource opens as a
    // file.
    return QUrl(QStringLiteral("qrc:/preview/%1.%2").arg(name, extension));
}
