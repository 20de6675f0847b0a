// Writes the elements that may pass unchanged (text formatting, blocks, lists, tables) with the
// attributes that are safe to keep, escaping text and values. The base of the other handlers.
#pragma once

#include "webcontent/TWNameList.h"
#include "webcontent/TWTagHandler.h"

#include <QSet>

class TWDefaultTagHandler : public TWTagHandler
{
public:
    explicit TWDefaultTagHandler(const QVariantMap &options = {});

    bool cleanStyle() const { return m_cleanStyle; }
    void setCleanStyle(bool v) { m_cleanStyle = v; }
    bool cleanWidthAndHeight() const { return m_cleanWidthAndHeight; }
    void setCleanWidthAndHeight(bool v) { m_cleanWidthAndHeight = v; }
    bool cleanBgColor() const { return m_cleanBgColor; }
    void setCleanBgColor(bool v) { m_cleanBgColor = v; }
    // Attributes holding an address ("href", "src", "cite", "longdesc", "background", "action",
    // "xlink:href", ...) are dropped when it has the scheme javascript or vbscript, and lists of
    // addresses ("srcset", "archive", "ping") when any of them has; with this set, "data:" values
    // are dropped too.
    bool dropsDataAddresses() const { return m_dropsDataAddresses; }
    void setDropsDataAddresses(bool v) { m_dropsDataAddresses = v; }

    bool canHandleTag(const QString &tag) override;
    void beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output) override;
    void endTag(const QString &tag, QString &output) override;
    void foundCharacters(const QString &text, QString &output) override;

    // `name="value"` with the value escaped, or a null text when the attribute is dropped.
    QString stringWithAttributeKey(const QString &key, const QString &value) const;

    static const QSet<QString> &allowedElements();
    static const QSet<QString> &droppedAttributes();
    // The same names for the per-element checks.
    static const TWNameList &allowedElementNames();
    static const TWNameList &droppedAttributeNames();

protected:
    // "<name attributes>" or, self-closed, "<name attributes/>".
    void writeStartTag(const QString &tag, const TWTagAttributes &attributes, QString &output,
                       bool selfClosed) const;

private:
    // Whether an address, compacted as browsers read its scheme, must not pass.
    bool refusesAddress(QStringView compact) const;

    bool m_cleanStyle = true;
    bool m_cleanWidthAndHeight = false;
    bool m_cleanBgColor = true;
    bool m_dropsDataAddresses = false;
};
