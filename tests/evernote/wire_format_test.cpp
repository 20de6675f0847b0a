// The bytes on the wire against the service's published interface, independently of our interface
// files: the field ids and types of every request the program sends, and answers written by hand with
// the published field ids of every field the program reads.
#include "EvernoteTestSupport.h"

#include "evernote/NoteRecord.h"

#include "edam/UserStore.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

using namespace evernotetest;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;

namespace {

// Any other type is shown as its number, so an unexpected type still appears readably in a failed
// comparison.
QString typeName(TType type)
{
    switch (type) {
    case apache::thrift::protocol::T_BOOL:
        return QStringLiteral("bool");
    case apache::thrift::protocol::T_I16:
        return QStringLiteral("i16");
    case apache::thrift::protocol::T_I32:
        return QStringLiteral("i32");
    case apache::thrift::protocol::T_I64:
        return QStringLiteral("i64");
    case apache::thrift::protocol::T_STRING:
        return QStringLiteral("string");
    case apache::thrift::protocol::T_STRUCT:
        return QStringLiteral("struct");
    case apache::thrift::protocol::T_LIST:
        return QStringLiteral("list");
    default:
        return QStringLiteral("type%1").arg(int(type));
    }
}

// Declared ahead because describeStruct and describeValue call each other for nested structs and
// lists.
QString describeValue(TProtocol &protocol, TType type);

// "{1:string,2:struct{...}}": the ids and types of the fields present, in wire order.
QString describeStruct(TProtocol &protocol)
{
    std::string name;
    protocol.readStructBegin(name);
    QStringList fields;
    // Fields are read until T_STOP. They are listed in the order they arrive on the wire, not
    // sorted.
    for (;;) {
        TType type;
        int16_t id;
        protocol.readFieldBegin(name, type, id);
        if (type == apache::thrift::protocol::T_STOP)
            break;
        // describeValue consumes the field's value, so the next readFieldBegin starts at the next
        // field header.
        fields.append(QStringLiteral("%1:%2").arg(id).arg(describeValue(protocol, type)));
        protocol.readFieldEnd();
    }
    protocol.readStructEnd();
    return QStringLiteral("{%1}").arg(fields.join(QLatin1Char(',')));
}

// A list is described by its element type and, for structs, by its first element.
QString describeValue(TProtocol &protocol, TType type)
{
    if (type == apache::thrift::protocol::T_STRUCT)
        return QStringLiteral("struct") + describeStruct(protocol);
    if (type == apache::thrift::protocol::T_LIST) {
        TType element;
        uint32_t size;
        protocol.readListBegin(element, size);
        QString first;
        // Every element is read to keep the stream in step, but only the first one's description
        // is kept. For example, a list of two resources gives "list<struct{...}>" from the first.
        for (uint32_t i = 0; i < size; ++i) {
            const QString described = describeValue(protocol, element);
            if (i == 0)
                first = described;
        }
        protocol.readListEnd();
        // For an empty list, first is empty and the element type name is used instead, e.g.
        // "list<struct>".
        return QStringLiteral("list<%1>").arg(first.isEmpty() ? typeName(element) : first);
    }
    // Scalars are skipped, which consumes their bytes, and are described by type only.
    protocol.skip(type);
    return typeName(type);
}

// Sends one call into memory and describes its arguments.
template <class Client> QString describeRequest(const std::function<void(Client &)> &send)
{
    // The client writes its request into a memory buffer, and the same protocol reads it back from
    // that buffer.
    auto buffer = std::make_shared<TMemoryBuffer>();
    auto protocol = std::make_shared<TBinaryProtocol>(buffer);
    Client client(protocol);
    send(client);
    std::string name;
    apache::thrift::protocol::TMessageType type;
    int32_t sequence;
    // The message header (name, type, sequence) is read first so that reading continues at the
    // argument struct.
    protocol->readMessageBegin(name, type, sequence);
    return describeStruct(*protocol);
}

using Writer = std::function<void(TProtocol &)>;

// One field: its header, then its value as `value` writes it.
Writer field(int16_t id, TType type, std::function<void(TProtocol &)> value)
{
    // The field name is empty because the binary protocol puts only the type and id on the wire.
    return [=](TProtocol &p) {
        p.writeFieldBegin("", type, id);
        value(p);
        p.writeFieldEnd();
    };
}
Writer string(int16_t id, const std::string &value)
{
    return field(id, apache::thrift::protocol::T_STRING, [=](TProtocol &p) { p.writeString(value); });
}
Writer i32(int16_t id, int32_t value)
{
    return field(id, apache::thrift::protocol::T_I32, [=](TProtocol &p) { p.writeI32(value); });
}
Writer i64(int16_t id, int64_t value)
{
    return field(id, apache::thrift::protocol::T_I64, [=](TProtocol &p) { p.writeI64(value); });
}
Writer boolean(int16_t id, bool value)
{
    return field(id, apache::thrift::protocol::T_BOOL, [=](TProtocol &p) { p.writeBool(value); });
}
void writeStruct(TProtocol &p, const std::vector<Writer> &fields)
{
    p.writeStructBegin("");
    for (const Writer &field : fields)
        field(p);
    // The stop marker ends the struct, which is what describeStruct and a reader wait for.
    p.writeFieldStop();
    p.writeStructEnd();
}
Writer structure(int16_t id, std::vector<Writer> fields)
{
    return field(id, apache::thrift::protocol::T_STRUCT, [=](TProtocol &p) { writeStruct(p, fields); });
}
Writer listOfStructs(int16_t id, std::vector<std::vector<Writer>> elements)
{
    return field(id, apache::thrift::protocol::T_LIST, [=](TProtocol &p) {
        // Elements are written as structs of the same field list each time, matching how the
        // published lists are laid out.
        p.writeListBegin(apache::thrift::protocol::T_STRUCT, uint32_t(elements.size()));
        for (const auto &element : elements)
            writeStruct(p, element);
        p.writeListEnd();
    });
}

// A successful reply of `method`: its result struct with `success` (field 0).
QByteArray successReply(const std::string &method, const Writer &success)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol p(buffer);
    // A T_REPLY message with sequence 0, whose result struct carries only the success field with
    // id 0.
    p.writeMessageBegin(method, apache::thrift::protocol::T_REPLY, 0);
    writeStruct(p, {success});
    p.writeMessageEnd();
    return QByteArray::fromStdString(buffer->getBufferAsString());
}

} // namespace

TEST(WireFormat, RequestsCarryThePublishedFieldIds)
{
    using NoteStore = edam::NoteStoreClient;
    // Each call that takes only the token sends a single string at id 1.
    const QString token = QStringLiteral("{1:string}");
    EXPECT_EQ(describeRequest<NoteStore>([](NoteStore &c) { c.send_listNotebooks("t"); }), token);
    EXPECT_EQ(describeRequest<NoteStore>([](NoteStore &c) { c.send_listTags("t"); }), token);
    EXPECT_EQ(describeRequest<NoteStore>([](NoteStore &c) { c.send_listLinkedNotebooks("t"); }), token);
    EXPECT_EQ(describeRequest<NoteStore>([](NoteStore &c) { c.send_getSharedNotebookByAuth("t"); }), token);
    EXPECT_EQ(describeRequest<NoteStore>([](NoteStore &c) { c.send_getNotebook("t", "g"); }),
              QStringLiteral("{1:string,2:string}"));
    EXPECT_EQ(
        describeRequest<NoteStore>([](NoteStore &c) { c.send_authenticateToSharedNotebook("key", "t"); }),
        QStringLiteral("{1:string,2:string}"));
    EXPECT_EQ(describeRequest<edam::UserStoreClient>(
                  [](edam::UserStoreClient &c) { c.send_authenticateToBusiness("t"); }),
              token);

    // The note the program sends, with one image resource.
    edam::Resource image;
    edam::Data data;
    // The 16-byte hash and size 3 are only there to fill the fields; size matches the three-byte
    // "png" body.
    data.__set_bodyHash(std::string(16, 'h'));
    data.__set_size(3);
    data.__set_body("png");
    image.__set_data(data);
    image.__set_mime("image/png");
    edam::ResourceAttributes attributes;
    attributes.__set_sourceURL("https://example.com/a.png");
    attributes.__set_fileName("a.png");
    image.__set_attributes(attributes);
    evernote::NewNote fields;
    fields.title = QStringLiteral("Title");
    fields.content = QStringLiteral("<en-note/>");
    fields.notebookGuid = QStringLiteral("nb");
    fields.resources = {image};
    fields.sourceURL = QStringLiteral("https://example.com/");
    fields.sourceApplication = QStringLiteral("Tarnwick");
    fields.tagNames = {QStringLiteral("tag")};
    const edam::Note note = evernote::makeNoteRecord(fields);
    // The note is built by makeNoteRecord as the program builds it. The expected text lists every
    // field id present and its type, with the resource list described by its one element.
    EXPECT_EQ(describeRequest<NoteStore>([&](NoteStore &c) { c.send_createNote("t", note); }),
              QStringLiteral(
                  "{1:string,2:struct{2:string,3:string,4:string,5:i32,6:i64,9:bool,11:string,"
                  "13:list<struct{3:struct{1:string,2:i32,3:string},4:string,11:struct{1:string,10:string}}>,"
                  "14:struct{15:string,16:string},15:list<string>}}"));
}

// The fields the program reads, written at their published ids, reach the records' fields.
TEST(WireFormat, AnswersAreReadAtThePublishedFieldIds)
{
    FakeEvernoteService service;
    // Credentials that are valid from the start, so no sign-in is needed before the scripted
    // answers.
    auto stored = std::make_shared<std::optional<QByteArray>>(service.credentials().toJson());
    evernote::Session session(service.config(), std::make_unique<MemoryCredentialStore>(stored));
    auto store = session.noteStore();

    // The hand-written answer is handed to the fake as raw bytes, so the program's own reader
    // decodes it directly.
    service.script(Store::Personal, "listNotebooks",
                   Reply::garbage(successReply(
                       "listNotebooks",
                       listOfStructs(0, {{string(1, "nb-guid"), string(2, "Inbox"), boolean(6, true)}}))));
    const edam::Notebook notebook = await(store->listNotebooksAsync()).result().at(0);
    EXPECT_EQ(notebook.guid, "nb-guid");
    EXPECT_EQ(notebook.name, "Inbox");
    EXPECT_TRUE(notebook.defaultNotebook);

    service.script(
        Store::Personal, "listLinkedNotebooks",
        Reply::garbage(successReply(
            "listLinkedNotebooks",
            listOfStructs(0, {{string(3, "owner"), string(5, "share-key"),
                               string(9, "https://example.com/shard/s9/notestore"), i32(12, 77)}}))));
    const edam::LinkedNotebook linked = await(store->listLinkedNotebooksAsync()).result().at(0);
    EXPECT_EQ(linked.username, "owner");
    EXPECT_EQ(linked.shareKey, "share-key");
    EXPECT_EQ(linked.noteStoreUrl, "https://example.com/shard/s9/notestore");
    EXPECT_EQ(linked.businessId, 77);

    service.script(Store::Personal, "listTags",
                   Reply::garbage(successReply(
                       "listTags", listOfStructs(0, {{string(1, "tag-guid"), string(2, "news")}}))));
    const edam::Tag tag = await(store->listTagsAsync()).result().at(0);
    EXPECT_EQ(tag.guid, "tag-guid");
    EXPECT_EQ(tag.name, "news");

    // Answered by the shared store, reached through the linked notebook's note store.
    service.script(
        Store::Share, "getSharedNotebookByAuth",
        Reply::garbage(successReply("getSharedNotebookByAuth", structure(0, {string(3, "inner")}))));
    EXPECT_EQ(
        await(session.noteStoreForLinkedNotebook(service.linkedNotebook())->getSharedNotebookByAuthAsync())
            .result()
            .notebookGuid,
        "inner");

    // An authentication result with fields 1, 2, 3 and 6 set and the others absent.
    service.script(
        Store::User, "authenticateToBusiness",
        Reply::garbage(successReply("authenticateToBusiness",
                                    structure(0, {i64(1, 5), string(2, "business-token"), i64(3, 9),
                                                  string(6, "https://example.com/shard/b9/notestore")}))));
    const edam::AuthenticationResult result =
        await(session.userStore()->authenticateToBusinessAsync()).result();
    EXPECT_EQ(result.currentTime, 5);
    EXPECT_EQ(result.authenticationToken, "business-token");
    EXPECT_EQ(result.expiration, 9);
    EXPECT_EQ(result.noteStoreUrl, "https://example.com/shard/b9/notestore");
}

// A new note leaves out what would mark it deleted, updated or already synchronised.
TEST(WireFormat, ANewNoteLeavesDeletionAndSyncFieldsUnset)
{
    evernote::NewNote fields;
    fields.title = QStringLiteral("T");
    fields.content = QStringLiteral("<en-note>a\U0001F600é</en-note>");
    // 999 milliseconds past a whole second, to show that makeNoteRecord drops the sub-second part:
    // 1700000000999 becomes 1700000000000.
    fields.created = QDateTime::fromMSecsSinceEpoch(1700000000999, Qt::UTC);
    const edam::Note note = evernote::makeNoteRecord(fields);
    EXPECT_FALSE(note.__isset.deleted);
    EXPECT_FALSE(note.__isset.updated);
    EXPECT_FALSE(note.__isset.updateSequenceNum);
    EXPECT_FALSE(note.__isset.guid);
    EXPECT_FALSE(note.__isset.notebookGuid);
    EXPECT_FALSE(note.__isset.tagNames);
    EXPECT_TRUE(note.active);
    EXPECT_EQ(note.created, 1700000000000);
    // contentLength counts UTF-16 units, while the content is stored as UTF-8. The emoji is 2
    // units but 4 bytes and é is 1 unit but 2 bytes, so the byte length is larger.
    EXPECT_EQ(note.contentLength, fields.content.size()); // UTF-16 units: the emoji counts 2
    EXPECT_LT(note.contentLength, int32_t(note.content.size()));
    EXPECT_EQ(note.contentHash,
              QCryptographicHash::hash(fields.content.toUtf8(), QCryptographicHash::Md5).toStdString());
    // serviceTimestamp cuts the milliseconds back to a whole second: 1234567 becomes 1234000.
    EXPECT_EQ(evernote::serviceTimestamp(QDateTime::fromMSecsSinceEpoch(1234567, Qt::UTC)), 1234000);
}
