// Stateless scoring helpers of article extraction: class and element weights, link density and the
// comma count. Safe on any thread.
#pragma once

#include "webcontent/Extraction/TWArticleCandidate.h"
#include "webcontent/TWXMLNode.h"

#include <QString>

class TWDocumentHelper
{
public:
    TWDocumentHelper() = delete;

    // Without leading and trailing white space and line breaks; "" for a null text.
    static QString stringByTrimmingSpaces(const QString &text);
    // Text length of the element's descendant links per character of its trimmed text; 0 when the
    // trimmed text is empty.
    static float getLinkDensity(const TWXMLNode &element);
    // From the "class" and "id" attributes: -25 for a word that marks page furniture, +25 for one
    // that marks content, +250 for "instapaper_body" (each attribute on its own, substring matches).
    static float classWeight(const TWXMLNode &element);
    // By element name: article and section 8, div 5, blockquote 3, form and aside -3, th, header and
    // nav -5, others 0.
    static float elementWeight(const TWXMLNode &element);
    // A new candidate for the element scored with its class and element weights.
    static TWArticleCandidatePtr scoreNode(const TWXMLNode &element);
    // The number of pieces the text splits into at commas and full stops (Latin and CJK forms).
    static qint64 countComma(const QString &text);
};
