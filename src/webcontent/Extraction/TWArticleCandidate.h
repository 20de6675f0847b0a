// An element that may be the centre of the article, with the score the paragraph scoring gave it.
#pragma once

#include "webcontent/TWXMLNode.h"

#include <QHash>
#include <QString>

#include <memory>

class TWArticleCandidate
{
public:
    TWArticleCandidate(const TWXMLNode &element, float contentScore)
        : m_element(element), m_contentScore(contentScore)
    {
    }
    static std::shared_ptr<TWArticleCandidate> candidateWithElement(const TWXMLNode &element,
                                                                    float contentScore)
    {
        return std::make_shared<TWArticleCandidate>(element, contentScore);
    }

    const TWXMLNode &element() const { return m_element; }
    void setElement(const TWXMLNode &element) { m_element = element; }
    float contentScore() const { return m_contentScore; }
    void setContentScore(float score) { m_contentScore = score; }

    // "<TWArticleCandidate element=<tag>, score=<score>>".
    QString description() const;

private:
    TWXMLNode m_element;
    float m_contentScore;
};

using TWArticleCandidatePtr = std::shared_ptr<TWArticleCandidate>;
// Candidates by their element's uniqueKey().
using TWArticleCandidates = QHash<QString, TWArticleCandidatePtr>;
