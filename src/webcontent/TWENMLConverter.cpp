#include "webcontent/TWENMLConverter.h"

#include "webcontent/TWENMLAttributeTable.h"
#include "webcontent/TWRejectedTagHandler.h"
#include "webcontent/TWTagHandlerChain.h"
#include "webcontent/TWVoidElementTagHandler.h"

#include <utility>

namespace {

// XML parsers, the service's among them, refuse documents nested deeper than 256 elements. Below
// this depth elements keep their tags; deeper ones give up their tags but not their text. Void
// elements (images among them) still pass since they add no depth below themselves, and elements
// the chain writes no tags for keep their names, so script, form and head content still vanishes.
constexpr int kMaxWrittenDepth = 200;

// A stand-in name that no handler takes: the element's tags are dropped, its text is kept, and an
// element inside filtered content is still swallowed with it.
const QString kFlattenedElement = QStringLiteral("");

// What a complete ENML document holds after the note's body.
const QString kENMLFooter = QStringLiteral("</en-note>");

QString enmlHeader()
{
    return QStringLiteral("<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE en-note SYSTEM \"%1\">\n<en-note>")
        .arg(TWENMLConverter::TWENMLDTDSystemIdentifier);
}

} // namespace

QString TWENMLConverter::enmlWithHtml(const QString &html, const QString &baseUrl,
                                      const QVariantMap &mediaInfo, bool addHeader, bool cleanStyle,
                                      platform::Error *error)
{
    // A page tidy cannot repair must not turn into an empty note that is sent as if all went well.
    QByteArray xhtml = repairedXHTML(html, error);
    if (xhtml.isNull())
        return {};
    TWENMLConverter converter(std::exchange(xhtml, {}), baseUrl, mediaInfo, addHeader, cleanStyle);
    converter.convert();
    // The converter's output already starts with the header: the note is that text itself, not a
    // copy of it (a copy of a long page's output takes twice its length in bytes, twice over).
    QString enml = std::move(converter.output());
    if (addHeader)
        enml += kENMLFooter;
    return enml;
}

TWENMLConverter::TWENMLConverter(const QString &xhtml, const QString &baseUrl, const QVariantMap &mediaInfo,
                                 bool addHeader, bool cleanStyle)
    : TWENMLConverter(xhtml.toUtf8(), baseUrl, mediaInfo, addHeader, cleanStyle)
{
}

TWENMLConverter::TWENMLConverter(const QByteArray &xhtmlUTF8, const QString &baseUrl,
                                 const QVariantMap &mediaInfo, bool addHeader, bool cleanStyle)
    : TWMarkupDriver(xhtmlUTF8, TWTagHandlerChain::enmlCleaningHandler(baseUrl, mediaInfo, cleanStyle)),
      m_addHeader(addHeader)
{
    // The handlers only ever append to the output, so the header can be written ahead of them.
    if (m_addHeader)
        output() += enmlHeader();
}

const QSet<QString> &TWENMLConverter::elements()
{
    return TWENMLAttributeTable::shared().elements;
}

const QHash<QString, QSet<QString>> &TWENMLConverter::attributes()
{
    return TWENMLAttributeTable::shared().attributes;
}

QString TWENMLConverter::enml() const
{
    if (!m_addHeader)
        return output();
    return output() + kENMLFooter;
}

QString TWENMLConverter::writtenName(const QString &name) const
{
    if (m_depth <= kMaxWrittenDepth || TWVoidElementTagHandler::voidElementNames().contains(name) ||
        TWRejectedTagHandler::isRejected(name))
        return name;
    return kFlattenedElement;
}

void TWENMLConverter::readerDidStartElement(TWHTMLEventReader &, const QString &element,
                                            const QMap<QString, QString> &attributes)
{
    const QString &name = writtenBlockName(element);
    ++m_depth;
    // The table filters before the handlers, so what a handler adds itself ("hash" and "type" of
    // "en-media") is not subject to it. "xml:space" is left out: ENML fixes it to its default
    // "preserve", so writing it gains nothing and any other value would make the note invalid.
    TWTagAttributes permitted;
    if (const TWNameList *allowed = TWENMLAttributeTable::shared().permittedAttributes(name)) {
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
            if (allowed->contains(it.key()) && it.key() != QLatin1String("xml:space"))
                permitted.insert(it.key(), it.value());
        }
    }
    handler().beginTag(writtenName(name), permitted, output());
}

void TWENMLConverter::readerDidEndElement(TWHTMLEventReader &, const QString &element)
{
    handler().endTag(writtenName(writtenBlockName(element)), output());
    --m_depth;
}
