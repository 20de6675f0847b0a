// How a full-text query cuts its snippet: the texts around each match and for left-out text, the
// column it comes from (none: the best of all columns) and its length in tokens. Setting a text to
// null, or the length to 0, brings back the default.
#pragma once

#include <QString>

class VeskDatabaseFullTextSearchSnippetOptions
{
public:
    VeskDatabaseFullTextSearchSnippetOptions() = default;

    static QString defaultStartMatchText() { return QStringLiteral("<b>"); }
    static QString defaultEndMatchText() { return QStringLiteral("</b>"); }
    static QString defaultEllipsesText() { return QStringLiteral("..."); }
    static int defaultNumberOfTokens() { return 15; }

    const QString &startMatchText() const { return m_startMatchText; }
    void setStartMatchText(const QString &text)
    {
        m_startMatchText = text.isNull() ? defaultStartMatchText() : text;
    }
    const QString &endMatchText() const { return m_endMatchText; }
    void setEndMatchText(const QString &text)
    {
        m_endMatchText = text.isNull() ? defaultEndMatchText() : text;
    }
    const QString &ellipsesText() const { return m_ellipsesText; }
    void setEllipsesText(const QString &text)
    {
        m_ellipsesText = text.isNull() ? defaultEllipsesText() : text;
    }
    const QString &columnName() const { return m_columnName; }
    void setColumnName(const QString &name) { m_columnName = name; }
    int numberOfTokens() const { return m_numberOfTokens; }
    void setNumberOfTokens(int count) { m_numberOfTokens = count == 0 ? defaultNumberOfTokens() : count; }

private:
    QString m_startMatchText = defaultStartMatchText();
    QString m_endMatchText = defaultEndMatchText();
    QString m_ellipsesText = defaultEllipsesText();
    QString m_columnName;
    int m_numberOfTokens = defaultNumberOfTokens();
};
