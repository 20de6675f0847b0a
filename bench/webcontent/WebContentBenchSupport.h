// What the web content benchmarks measure against.
#pragma once

#include <QByteArray>

#include <libxml/HTMLparser.h>

namespace webcontentbench {

// A bare libxml2 HTML parse of the bytes into a tree, freed at once: the natural baseline of every
// stage that reads a page.
inline void bareParse(const QByteArray &utf8)
{
    htmlDocPtr doc =
        htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "utf8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    xmlFreeDoc(doc);
}

} // namespace webcontentbench
