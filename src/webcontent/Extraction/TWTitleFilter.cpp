#include "TWTitleFilter.h"

#include "TWExtractionDocument.h"

namespace {

const QString kTitleQuery = QStringLiteral("//title");
const QString kHeadingQuery = QStringLiteral("//h1|//h2|//h3|//h4|//h5|//h6");

// Headings shorter than this are labels, longer ones are paragraphs set in large type.
constexpr qsizetype kMinimumHeadingLength = 5;
constexpr qsizetype kMaximumHeadingLength = 195;

// Whether the heading is the article's part of a longer title ("Heading - Site name").
bool headingNamesTitle(const QString &heading, const QString &title)
{
    if (heading.size() >= 21 && title.contains(heading))
        return true;
    if (heading.size() < 11)
        return false;
    const qsizetype at = title.indexOf(heading);
    return at == 0 || (at > 0 && at + heading.size() == title.size());
}

} // namespace

bool TWTitleFilter::process(TWExtractionDocument &document, platform::Error *error)
{
    const TWXMLNode &root = document.root();
    if (root.isNull())
        return fail(error, kErrorDomain, QStringLiteral("document is invalid"));

    const TWXMLNodeSet titles = root.queryWithXPath(kTitleQuery);
    QString title = titles.isEmpty() ? QString() : titles.nodes().last().text();
    for (const TWXMLNode &heading : root.queryWithXPath(kHeadingQuery)) {
        const QString text = heading.text();
        if (text.size() < kMinimumHeadingLength || text.size() > kMaximumHeadingLength)
            continue;
        // An empty title element names nothing, so it counts as none.
        if (title.isEmpty() || headingNamesTitle(text, title))
            title = text;
        break;
    }
    if (title.isEmpty())
        return false;
    document.setTitle(title);
    return true;
}
