// The working document of one article extraction: the parsed page the filters search (`root`), and
// what they find on the way (title, scored candidates, the best one, the article, its images).
//
// Node handles share ownership of their trees, so every document a field refers to stays alive as
// long as the field does: the candidates keep the tree they were scored on even after the clean-up
// filter has put a re-parsed document in `root`. The merge filter moves the article's elements out of
// the page into the article's document, and the handles of those elements (candidates, and `root`
// when the whole page is taken) then share the article's tree.
#pragma once

#include "webcontent/Extraction/TWArticleCandidate.h"
#include "webcontent/TWXMLNode.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class TWExtractionDocument
{
public:
    // `root` = the element (a null handle when there is none); no candidates yet.
    explicit TWExtractionDocument(const TWXMLNode &element = TWXMLNode());

    // The page parsed as HTML; without root when the text does not parse (empty text, for one).
    static std::shared_ptr<TWExtractionDocument> initFromHTMLString(const QString &html);
    // Bytes in any character set, decoded by detection first.
    static std::shared_ptr<TWExtractionDocument> initFromHTMLData(const QByteArray &data);
    static std::shared_ptr<TWExtractionDocument> initWithElement(const TWXMLNode &element);

    // Base for relative image addresses; empty unless the caller sets it.
    const QUrl &url() const { return m_url; }
    void setUrl(const QUrl &url) { m_url = url; }

    // Null until the title filter finds one.
    const QString &title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }

    // Empty after construction; replaced as a whole by the paragraph scoring. No value means no
    // dictionary at all (which the merge filter refuses).
    const std::optional<TWArticleCandidates> &candidates() const { return m_candidates; }
    void setCandidates(std::optional<TWArticleCandidates> candidates)
    {
        m_candidates = std::move(candidates);
    }

    const TWArticleCandidatePtr &bestCandidate() const { return m_bestCandidate; }
    void setBestCandidate(TWArticleCandidatePtr candidate) { m_bestCandidate = std::move(candidate); }

    // Absolute addresses of the article's accepted images, each once, in document order; no value until
    // the image filter has run.
    const std::optional<QStringList> &images() const { return m_images; }
    void setImages(std::optional<QStringList> images) { m_images = std::move(images); }

    const TWXMLNode &root() const { return m_root; }
    void setRoot(const TWXMLNode &root) { m_root = root; }

    // A null handle until the merge or root-article filter sets it.
    const TWXMLNode &article() const { return m_article; }
    void setArticle(const TWXMLNode &article) { m_article = article; }

    // root's XML, made on every call; null without root.
    QString html() const { return m_root.xml(); }

private:
    QUrl m_url;
    QString m_title;
    std::optional<TWArticleCandidates> m_candidates;
    TWArticleCandidatePtr m_bestCandidate;
    std::optional<QStringList> m_images;
    TWXMLNode m_root;
    TWXMLNode m_article;
};

using TWExtractionDocumentPtr = std::shared_ptr<TWExtractionDocument>;
