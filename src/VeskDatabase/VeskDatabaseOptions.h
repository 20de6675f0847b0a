// How a store file is opened. The database keeps its own copy, so later changes to the caller's
// options have no effect on it.
#pragma once

class VeskDatabaseOptions
{
public:
    // What to do when SQLite reports the file as corrupt or as not a database.
    enum CorruptAction
    {
        CorruptActionFail = 0,   // give no database; the file stays where it is
        CorruptActionRename = 1, // move it (and its -wal and -shm) to the next free "<path>.N.corrupt"
        CorruptActionDelete = 2, // delete it (and its -wal and -shm); any value but 0 and 1 means this
    };
    enum PragmaSynchronous
    {
        PragmaSynchronousOff = 0,
        PragmaSynchronousNormal = 1, // leaves SQLite's default (FULL here)
        PragmaSynchronousFull = 2,
    };

    int corruptAction() const { return m_corruptAction; }
    void setCorruptAction(int action) { m_corruptAction = action; }

    int pragmaSynchronous() const { return m_pragmaSynchronous; }
    void setPragmaSynchronous(int value) { m_pragmaSynchronous = value; }

private:
    int m_corruptAction = CorruptActionRename;
    int m_pragmaSynchronous = PragmaSynchronousNormal;
};
