#include "TWExtractionDocument.h"

#include "webcontent/TWAutoString.h"
#include "webcontent/TWHTMLDocument.h"

TWExtractionDocument::TWExtractionDocument(const TWXMLNode &element)
    : m_candidates(TWArticleCandidates()), m_root(element)
{
}

std::shared_ptr<TWExtractionDocument> TWExtractionDocument::initFromHTMLString(const QString &html)
{
    // Parse errors are of no use here: whatever does not parse leaves the document without root, and
    // the first filter reports that.
    std::unique_ptr<TWHTMLDocument> parsed = TWHTMLDocument::initWithHTMLString(html);
    return initWithElement(parsed ? TWXMLNode(*parsed) : TWXMLNode());
}

std::shared_ptr<TWExtractionDocument> TWExtractionDocument::initFromHTMLData(const QByteArray &data)
{
    return initFromHTMLString(TWAutoString::stringWithData(data));
}

std::shared_ptr<TWExtractionDocument> TWExtractionDocument::initWithElement(const TWXMLNode &element)
{
    return std::make_shared<TWExtractionDocument>(element);
}
