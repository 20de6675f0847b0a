// The contract of the tag handlers: the conversion drivers read repaired XHTML as events and hand
// each to a handler (usually a TWTagHandlerChain), which writes markup into one growing output.
// Element and attribute names are compared exactly; the reader delivers them in lower case.
#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

using TWTagAttributes = QMap<QString, QString>;

// Option keys of TWDefaultTagHandler and its subclasses, besides "style", "widthAndHeight" and
// "bgcolor" (booleans: drop those attributes).
inline const QString TWDefaultTagHandlerBaseURLKey = QStringLiteral("TWDefaultTagHandlerBaseURLKey");
inline const QString TWDefaultTagHandlerMediaInfoKey = QStringLiteral("TWDefaultTagHandlerMediaInfoKey");

class TWTagHandler
{
public:
    virtual ~TWTagHandler() = default;

    virtual bool canHandleTag(const QString &tag) = 0;
    virtual void beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output) = 0;
    virtual void endTag(const QString &tag, QString &output) = 0;
    virtual void foundCharacters(const QString &text, QString &output) = 0;
};
