#include "webcontent/TWFilteredTagHandler.h"

TWFilteredTagHandler::TWFilteredTagHandler(const QVariantMap &options) : TWDefaultTagHandler(options) {}

const QSet<QString> &TWFilteredTagHandler::filteredElements()
{
    static const QSet<QString> elements{
        QStringLiteral("applet"),   QStringLiteral("base"),     QStringLiteral("basefont"), QStringLiteral("bgsound"),
        QStringLiteral("blink"),    QStringLiteral("button"),   QStringLiteral("dir"),      QStringLiteral("embed"),
        QStringLiteral("fieldset"), QStringLiteral("form"),     QStringLiteral("frame"),    QStringLiteral("frameset"),
        QStringLiteral("head"),     QStringLiteral("iframe"),   QStringLiteral("ilayer"),   QStringLiteral("input"),
        QStringLiteral("isindex"),  QStringLiteral("layer"),    QStringLiteral("legend"),   QStringLiteral("link"),
        QStringLiteral("marquee"),  QStringLiteral("menu"),     QStringLiteral("meta"),     QStringLiteral("noframes"),
        QStringLiteral("noscript"), QStringLiteral("object"),   QStringLiteral("optgroup"), QStringLiteral("option"),
        QStringLiteral("param"),    QStringLiteral("plaintext"), QStringLiteral("script"),  QStringLiteral("select"),
        QStringLiteral("style"),    QStringLiteral("textarea"), QStringLiteral("xml")};
    return elements;
}

bool TWFilteredTagHandler::canHandleTag(const QString &tag)
{
    return !m_skippedTagStack.isEmpty() || filteredElements().contains(tag);
}

void TWFilteredTagHandler::beginTag(const QString &tag, const TWTagAttributes &, QString &)
{
    m_skippedTagStack.append(tag);
}

void TWFilteredTagHandler::endTag(const QString &tag, QString &)
{
    if (!m_skippedTagStack.isEmpty() && m_skippedTagStack.last() == tag)
        m_skippedTagStack.removeLast();
}

void TWFilteredTagHandler::foundCharacters(const QString &text, QString &output)
{
    if (m_skippedTagStack.isEmpty())
        TWDefaultTagHandler::foundCharacters(text, output);
}
