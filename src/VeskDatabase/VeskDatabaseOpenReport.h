// What opening a store file found and did besides opening it: the store keeps what it moved aside,
// and the program that owns the store tells its user where.
#pragma once

#include <QString>

struct VeskDatabaseOpenReport
{
    // SQLite's result code of the step that failed, when no store could be opened; 0 otherwise.
    int failureCode = 0;
    // SQLite's message for it.
    QString failureMessage;
    // The file could not be read as a store and was moved here (its log and shared-memory files
    // beside it, with the same suffixes); an empty store was begun in its place.
    QString corruptFileMovedTo;
    // A log beside the file belonged to another database (or to another state of this one) and was
    // moved here unread; the file was opened without it.
    QString foreignLogMovedTo;
    // The log so moved was this store's, written on a later state of the file than the one beside
    // it (a copy of the file put back beside a newer log).
    bool logWasFromAnotherMoment = false;
};
