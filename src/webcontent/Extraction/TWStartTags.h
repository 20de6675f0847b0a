// Start tags counted the way a case-insensitive search for "<name" finds them in an element's
// serialised XML, but read from the tree: in serialised XML a "<" followed by a letter only starts an
// element's tag or stands inside the raw content of a comment, processing instruction or CDATA
// section (text and attribute values are escaped). So "<p" counts every element whose name begins
// with p (pre, param, ...) plus the "<p" inside such raw content.
#pragma once

#include <QRegularExpression>
#include <QStringList>

#include <libxml/tree.h>

#include <vector>

namespace twextraction {

class StartTagNames
{
public:
    // Plain names (no pattern characters).
    explicit StartTagNames(const QStringList &names);

    qsizetype size() const { return m_names.size(); }
    // The index of the name the element's serialised name begins with, or -1.
    int indexOfElement(const xmlNode *element) const;
    // Adds the start-tag matches inside a comment's, processing instruction's or CDATA section's raw
    // content to `counts` (size() entries, one per name); other nodes add nothing.
    void countInRawContent(const xmlNode *node, qint64 *counts) const;
    // Whether such raw content holds a match of any of the names.
    bool matchesRawContent(const xmlNode *node) const;
    // Whether text, read as it stands (not escaped), holds a match of any of the names.
    bool matchesText(const QString &text) const;

private:
    QList<QByteArray> m_names;                     // lower case
    std::vector<QRegularExpression> m_expressions; // "<name", one per name
    QRegularExpression m_any;                      // "<(name|name|...)"
};

} // namespace twextraction
