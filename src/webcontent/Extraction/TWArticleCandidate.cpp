/*
 * Renders the candidate's element tag and its score, fixed to six decimals.
 */
#include "TWArticleCandidate.h"

QString TWArticleCandidate::description() const
{
    return QStringLiteral("<TWArticleCandidate element=%1, score=%2>")
        .arg(m_element.tag(), QString::number(double(m_contentScore), 'f', 6));
}
