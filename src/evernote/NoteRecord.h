// The service's timestamp and the record the program sends to create a note.
#pragma once

#include "edam/Types_types.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

namespace evernote {

// The service's timestamp of `date`: milliseconds since 1970 of its whole seconds (so it always ends
// in 000).
qint64 serviceTimestamp(const QDateTime &date);

struct NewNote
{
    QString title;
    QString content;      // the whole ENML document
    QString notebookGuid; // empty: no notebook (the account's default one)
    std::vector<edam::Resource> resources;
    QString sourceURL; // empty: none
    QString sourceApplication;
    QStringList tagNames;
    QDateTime created; // invalid: now
    // The application's own entry in the note's application data (its API consumer key and a value);
    // none when the name is empty.
    QString applicationDataName;
    QString applicationDataValue;
};

// The note record that creates `note`: title, content, its MD5 (16 raw bytes of the UTF-8 text), its
// length in UTF-16 code units, the creation time, active, the notebook, resources, attributes (the
// application data entry as a full map) and tag names. The identifier, the update time, the deletion
// time and the update sequence number stay unset: the service reads any value that is present, and a
// deletion time or sequence number of 0 would mean a note in the trash or one already synchronised.
// A note moved in gives its resources up without a copy.
edam::Note makeNoteRecord(NewNote note);

} // namespace evernote
