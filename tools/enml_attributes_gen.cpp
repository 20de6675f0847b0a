// Build step: reads the project's ENML DTD and writes the attribute table that the ENML converter
// and validator load at run time: an XML property list mapping each declared element name to the
// array of attribute names the DTD declares for it. Generating it keeps the two from drifting apart.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

using Table = std::map<std::string, std::set<std::string>>;

// Escapes only the three characters that matter in element text, since every value is written
// between tags and never inside an attribute; for example "a<b&c" becomes "a&lt;b&amp;c".
std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Callback for xmlHashScan over the DTD's element declarations; indexing the map creates an empty
// set, so an element with no declared attributes still gets an empty array.
void addElement(void *payload, void *data, const xmlChar *)
{
    auto *element = static_cast<xmlElementPtr>(payload);
    (*static_cast<Table *>(data))[reinterpret_cast<const char *>(element->name)];
}

// Callback for the attribute declarations: a prefixed attribute is stored as "prefix:name" (prefix
// "xml", name "lang" gives "xml:lang"), and the set drops duplicates and keeps names sorted.
void addAttribute(void *payload, void *data, const xmlChar *)
{
    auto *attribute = static_cast<xmlAttributePtr>(payload);
    std::string name;
    if (attribute->prefix)
        name = std::string(reinterpret_cast<const char *>(attribute->prefix)) + ":";
    name += reinterpret_cast<const char *>(attribute->name);
    (*static_cast<Table *>(data))[reinterpret_cast<const char *>(attribute->elem)].insert(name);
}

} // namespace

int main(int argc, char **argv)
{
    // Exit status 2 means wrong usage; 1 means any later failure.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DTD PLIST\n", argv[0]);
        return 2;
    }
    xmlDtdPtr dtd = xmlParseDTD(nullptr, reinterpret_cast<const xmlChar *>(argv[1]));
    if (!dtd) {
        std::fprintf(stderr, "%s: cannot parse the DTD %s\n", argv[0], argv[1]);
        return 1;
    }
    Table table;
    xmlHashScan(static_cast<xmlHashTablePtr>(dtd->elements), addElement, &table);
    xmlHashScan(static_cast<xmlHashTablePtr>(dtd->attributes), addAttribute, &table);
    // The table holds its own std::string copies, so the DTD can be freed before writing.
    xmlFreeDtd(dtd);
    xmlCleanupParser();
    // Attributes alone also create entries, so this fails only when the DTD declares neither
    // elements nor attributes.
    if (table.empty()) {
        std::fprintf(stderr, "%s: the DTD %s declares no element\n", argv[0], argv[1]);
        return 1;
    }

    std::ofstream out(argv[2], std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n";
    // Map and set iterate in sorted byte order, so identical DTDs produce identical files.
    for (const auto &[element, attributes] : table) {
        out << "\t<key>" << escaped(element) << "</key>\n\t<array>\n";
        for (const auto &attribute : attributes)
            out << "\t\t<string>" << escaped(attribute) << "</string>\n";
        out << "\t</array>\n";
    }
    out << "</dict>\n</plist>\n";
    out.close();
    // A failed open sets failbit, which persists through the writes, so this one check also
    // catches it.
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
