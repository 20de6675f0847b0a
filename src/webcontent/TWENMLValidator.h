// Checks an ENML note body the way the note service will: every element and attribute against the
// generated attribute table, and the whole text against the bundled ENML DTD with libxml2's
// validating parser. The only external entity ever read is that bundled DTD: the parser reaches no
// network and no file, whatever the text declares.
#pragma once

#include "platform/Error.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class TWENMLValidator
{
public:
    static inline const QString TWENMLValidatorErrorDomain = QStringLiteral("TWENMLValidator");
    // The system identifier under which the bundled DTD is served to the parser.
    static inline const QString TWENMLLocalDTDURL = QStringLiteral("qrc:/enml2.dtd");

    TWENMLValidator() = default;
    TWENMLValidator(const TWENMLValidator &) = delete;
    TWENMLValidator &operator=(const TWENMLValidator &) = delete;

    static bool validate(const QString &enml); // validateENML: on a new validator
    bool validateENML(const QString &enml);

    // The last error of validateENML(), null after a valid text. Its user info holds "error" (the
    // message), "line" and "column".
    const platform::Error &error() const { return m_error; }

    // The text with its document type declaration pointing at the bundled DTD, whatever system
    // identifier it named; one without a system identifier gets it. A text without a declaration
    // gets one after its XML declaration, or both in front when it has none.
    static QString addDTDToENML(const QString &enml);

    static const QSet<QString> &elements();
    static const QHash<QString, QStringList> &attributes();

    // Internal: the entity loaders call this for anything but the bundled DTD; the text then fails
    // and nothing is read.
    static void refuseExternalEntity(TWENMLValidator *validator, const char *url, void *parserContext);

    // Test hook: validates the text as it is, without exchanging its document type declaration.
    bool validatePreparedENMLForTesting(const QString &document);

private:
    struct Callbacks;
    friend struct Callbacks;

    bool parse(const QString &document);
    void recordError(const QString &message, int line, int column, qint64 code = 1);

    platform::Error m_error;
};
