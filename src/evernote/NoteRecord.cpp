/*
 * Builds the edam::Note that creates a new note from a NewNote and turns dates into the service's
 * millisecond timestamps.
 */
#include "evernote/NoteRecord.h"

#include <QCryptographicHash>

namespace evernote {

qint64 serviceTimestamp(const QDateTime &date)
{
    // Sub-second parts are dropped before scaling: 12:00:00.750 UTC gives the seconds of 12:00:00
    // times 1000.
    return date.toSecsSinceEpoch() * 1000;
}

edam::Note makeNoteRecord(NewNote note)
{
    edam::Note record;
    const QByteArray content = note.content.toUtf8();
    record.__set_title(note.title.toStdString());
    record.__set_content(content.toStdString());
    // The hash is taken over the same UTF-8 bytes sent as content, and toStdString keeps its 16
    // raw bytes as they are.
    record.__set_contentHash(QCryptographicHash::hash(content, QCryptographicHash::Md5).toStdString());
    record.__set_contentLength(int32_t(note.content.size()));
    record.__set_created(
        serviceTimestamp(note.created.isValid() ? note.created : QDateTime::currentDateTimeUtc()));
    record.__set_active(true);
    if (!note.notebookGuid.isEmpty())
        record.__set_notebookGuid(note.notebookGuid.toStdString());
    // Moved, not copied: the resources are the note's images, megabytes of them.
    if (!note.resources.empty()) {
        // Moving bypasses __set_resources, so the isset flag is raised by hand on the next line;
        // without it Thrift would leave the field out of the request.
        record.resources = std::move(note.resources);
        record.__isset.resources = true;
    }
    edam::NoteAttributes attributes;
    if (!note.sourceURL.isEmpty())
        attributes.__set_sourceURL(note.sourceURL.toStdString());
    if (!note.sourceApplication.isEmpty())
        attributes.__set_sourceApplication(note.sourceApplication.toStdString());
    if (!note.applicationDataName.isEmpty()) {
        // The service takes a lazy map from a client only as a full map.
        edam::LazyMap data;
        data.__set_fullMap(
            {{note.applicationDataName.toStdString(), note.applicationDataValue.toStdString()}});
        attributes.__set_applicationData(data);
    }
    // Attributes are set even when none of their fields were filled.
    record.__set_attributes(attributes);
    if (!note.tagNames.isEmpty()) {
        std::vector<std::string> tagNames;
        for (const QString &name : note.tagNames)
            tagNames.push_back(name.toStdString());
        record.__set_tagNames(tagNames);
    }
    return record;
}

} // namespace evernote
