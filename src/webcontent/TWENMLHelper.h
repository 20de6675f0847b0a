// Makes any text acceptable to the note service as a note title, tag name or notebook name: the
// service rejects names that are too long or hold control or separator characters.
#pragma once

#include <QString>

class TWENMLHelper
{
public:
    // At most 255 UTF-16 units. A null text gives a null text.
    static QString titleStringWithString(const QString &string);
    // At most 100 units, and no commas (the service separates tags with them).
    static QString tagNameWithString(const QString &string);
    // The title rules with the limit 100.
    static QString notebookNameWithString(const QString &string);
};
