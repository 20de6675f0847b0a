/*
 * Builds the ENML element-to-attributes table from a property list and keeps it in four views: a
 * set of element names, a hash of attribute sets, a hash of ordered lists, and a vector sorted by
 * element name for binary search. fromPlistData fills all four in one pass and sorts the vector
 * once at the end. shared() runs it a single time, in a static initialiser, on the compiled-in
 * resource.
 */
#include "webcontent/TWENMLAttributeTable.h"

#include "webcontent/TWWebContentLog.h"

#include <QFile>

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>

namespace {

QString stringValue(plist_t node)
{
    // Non-string items give an empty text, which the caller skips just as it skips an empty name.
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    char *text = nullptr;
    plist_get_string_val(node, &text);
    QString result = QString::fromUtf8(text);
    // libplist hands back an allocated copy that the caller must free.
    free(text);
    return result;
}

} // namespace

TWENMLAttributeTable TWENMLAttributeTable::fromPlistData(const QByteArray &data)
{
    TWENMLAttributeTable table;
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    if (!root)
        return table;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(root, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(root, it, &key, &value);
            if (!key)
                break;
            const QString element = QString::fromUtf8(key);
            free(key);
            // An element whose value is not an array is left out of every view; one with an empty
            // array is kept with no permitted attributes.
            if (plist_get_node_type(value) != PLIST_ARRAY)
                continue;
            QStringList names;
            for (uint32_t i = 0; i < plist_array_get_size(value); ++i) {
                const QString name = stringValue(plist_array_get_item(value, i));
                if (!name.isEmpty())
                    names.append(name);
            }
            table.elements.insert(element);
            table.attributes.insert(element, QSet<QString>(names.cbegin(), names.cend()));
            table.attributeLists.insert(element, names);
            table.m_permitted.emplace_back(element, TWNameList(names));
        }
        free(it);
    }
    plist_free(root);
    // permittedAttributes binary-searches this vector, so it must be sorted before the table is
    // returned.
    std::sort(table.m_permitted.begin(), table.m_permitted.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    return table;
}

const TWNameList *TWENMLAttributeTable::permittedAttributes(QStringView element) const
{
    const auto it =
        std::lower_bound(m_permitted.cbegin(), m_permitted.cend(), element,
                         [](const auto &entry, QStringView name) { return QStringView(entry.first) < name; });
    // lower_bound gives the first name not less than the one sought, so an exact match is still
    // needed: with "b" and "div" stored, "br" lands on "div" and gets null.
    return it != m_permitted.cend() && QStringView(it->first) == element ? &it->second : nullptr;
}

const TWENMLAttributeTable &TWENMLAttributeTable::shared()
{
    static const TWENMLAttributeTable table = [] {
        QFile file(QStringLiteral(":/enml_attributes.plist"));
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcWebContent) << "the ENML attribute table is missing";
            return TWENMLAttributeTable();
        }
        return fromPlistData(file.readAll());
    }();
    return table;
}
