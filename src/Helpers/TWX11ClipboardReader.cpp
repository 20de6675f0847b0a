#include "Helpers/TWX11ClipboardReader.h"

#include "platform/Logging.h"

#include <QHash>
#include <QImageReader>
#include <QStringDecoder>
#include <QUrl>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How long an owner may stay silent in the middle of a read before that format counts as refused;
// shorter once another program has taken the clipboard since the request (an owner that went away
// answers nothing).
constexpr auto kOwnerSilence = 5000ms;
constexpr auto kReplacedOwnerSilence = 500ms;
// The most room made ahead for an incremental transfer on the owner's word (64 MB).
constexpr quint32 kIncrementalReserveCap = 64u << 20;

// The caps tests set in place of the program's (0: none set).
std::atomic<qint64> g_transferBytesForTesting{0};
std::atomic<qint64> g_transferMillisecondsForTesting{0};
// What the reads under way held at most (reading thread writes, tests read).
std::atomic<qint64> g_mostBytesHeld{0};
std::atomic<int> g_mostIncrementalTransfers{0};

qint64 mostTransferBytes()
{
    const qint64 set = g_transferBytesForTesting;
    return set > 0 ? set : TWX11ClipboardReader::kMostTransferBytes;
}

std::chrono::milliseconds mostTransferTime()
{
    const qint64 set = g_transferMillisecondsForTesting;
    return set > 0 ? std::chrono::milliseconds(set) : TWX11ClipboardReader::kMostTransferTime;
}

struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};
using XEvent = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;
template <typename Reply> using XReply = std::unique_ptr<Reply, FreeDeleter>;

// Whether sequence number `a` comes before `b` (they wrap).
bool sequenceBefore(quint32 a, quint32 b)
{
    return qint32(a - b) < 0;
}

// UTF-16 text, as browsers hand out HTML and address lists: with a byte order mark, or with a zero
// byte in one of the first two places.
bool looksLikeUtf16(const QByteArray &data)
{
    if (data.size() < 2)
        return false;
    const auto first = quint8(data.at(0));
    const auto second = quint8(data.at(1));
    return (first == 0xff && second == 0xfe) || (first == 0xfe && second == 0xff) ||
           (first != 0 && second == 0) || (first == 0 && second != 0);
}

// A UTF-16 address list as Qt hands it out: each valid address of a line, encoded and ended by CRLF;
// of Mozilla's list ("address title" lines) the first address alone, without an ending.
QByteArray utf16AddressList(const QString &text, bool mozilla)
{
    QByteArray list;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QUrl url(line.trimmed().toString());
        if (!url.isValid())
            continue;
        if (mozilla)
            return url.toEncoded();
        list += url.toEncoded() + "\r\n";
    }
    return list;
}

// The format name an offered target stands for, as Qt's clipboard lists it: the X text targets are
// plain text, a pixmap is a PPM picture, Mozilla's address list an address list.
QString mimeTypeOfTarget(const QByteArray &name)
{
    if (name == "STRING" || name == "UTF8_STRING" || name == "TEXT")
        return QStringLiteral("text/plain");
    if (name == "PIXMAP")
        return QStringLiteral("image/ppm");
    if (name == "text/x-moz-url")
        return QStringLiteral("text/uri-list");
    return QString::fromLatin1(name);
}

// What Qt's clipboard hands out for `mimeType` when its owner gave `data` as the target named `target`.
QByteArray asQtGivesIt(const QString &mimeType, const QByteArray &target, QByteArray data)
{
    if (mimeType == QLatin1String("text/plain")) {
        if (data.endsWith('\0'))
            data.chop(1);
        if (target == "text/plain")
            return data;
        return target == "UTF8_STRING" ? QString::fromUtf8(data).toUtf8()
                                       : QString::fromLatin1(data).toUtf8();
    }
    if (mimeType == QLatin1String("text/html") || mimeType == QLatin1String("text/uri-list")) {
        if (looksLikeUtf16(data)) {
            QStringDecoder decoder(QStringDecoder::Utf16, QStringDecoder::Flag::Stateless);
            const QString decoded = decoder(data);
            if (mimeType == QLatin1String("text/html"))
                return decoded.toUtf8();
            return utf16AddressList(decoded, target == "text/x-moz-url");
        }
        if (data.endsWith('\0'))
            data.chop(1);
    }
    return data;
}

} // namespace

struct TWX11ClipboardReader::State
{
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_visualid_t visual = 0;
    xcb_window_t window = XCB_NONE;
    quint8 xfixesFirstEvent = 0;
    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t incr = XCB_NONE;
    xcb_atom_t utf8String = XCB_NONE;
    xcb_atom_t text = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    QHash<xcb_atom_t, QByteArray> atomNames;
    QHash<QByteArray, xcb_atom_t> atomsByName;

    // One owner's content as it gave it.
    struct OwnerContent
    {
        struct Answer
        {
            QByteArray target;               // the name of the target it was asked as
            std::optional<QByteArray> bytes; // none when refused
        };
        QStringList formats;
        QHash<QString, Answer> answers;
        bool secret = false;
    };

    // Wakes the event loop. Shared with the rooms of delivered reads, which may be given back after
    // the reader is gone.
    struct Waker
    {
        int fd = -1;
        // Reads handed on whose room was not given back yet: they hold their bytes (on the way, or
        // waiting for whoever they were delivered to), so they count towards kMostReadsAtOnce, and
        // their answers' bytes towards kMostTransferBytes.
        std::atomic<int> readsHandedOn{0};
        std::atomic<qint64> bytesHandedOn{0};

        ~Waker()
        {
            if (fd >= 0)
                ::close(fd);
        }
        void wake() const
        {
            const quint64 one = 1;
            [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
        }
    };
    std::shared_ptr<Waker> waker = std::make_shared<Waker>();
    std::atomic<bool> stopping{false};
    Delivery delivered;
    std::thread thread;

    // What the event loop hands on, in the order of the owner changes, to the thread that delivers it:
    // converting an owner's bytes as Qt does and fingerprinting them take time that grows with the
    // copy (some 0.4 s for 5 MB in a Debug build under load), and meanwhile the loop must hear and
    // ask the owners that come after (one may be replaced and gone within that time). One queue for
    // the news of changes and the reads keeps the order TWPasteboard relies on.
    struct Handover
    {
        // None: only the news of a change (`more`), or of the end of reading.
        std::optional<OwnerContent> content;
        bool more = false;
        std::shared_ptr<void> room;
    };
    std::mutex handoverMutex;
    std::condition_variable handoverQueued;
    std::deque<Handover> handovers;
    std::thread deliveringThread;

    // One owner's content: its targets, then each format the snapshot takes, asked for on a window of the
    // read's own, so that the transfers of several owners can be under way at once without mixing.
    struct OwnerRead
    {
        xcb_window_t window = XCB_NONE;
        // The window that owned the clipboard at the read's first request, as far as heard.
        xcb_window_t owner = XCB_NONE;
        // Sequence numbers of the read's first request and of its latest one.
        quint32 firstRequest = 0;
        quint32 lastRequest = 0;
        // Owner changes the server took after the read's first request, by the sequence number they carry.
        std::vector<quint32> changes;

        // The request answered next: its target, whether its answer is on its way in pieces, and since
        // when its owner was silent.
        bool awaiting = false;
        xcb_atom_t target = XCB_NONE;
        bool incremental = false;
        // Its owner took the clipboard again since the request went out.
        bool retaken = false;
        QByteArray pieces;
        std::chrono::steady_clock::time_point silentSince;
        // When the request answered next went out, and the longest its transfer may take.
        std::chrono::steady_clock::time_point askedAt;
        std::chrono::milliseconds mostTime{0};

        enum class Step
        {
            Targets,
            SecretHint,
            Formats
        } step = Step::Targets;
        QList<xcb_atom_t> offered;
        QStringList formats;
        QStringList typesToRead; // the next one first
        QHash<QString, OwnerContent::Answer> answers;
        // A format was asked for and not given.
        bool refused = false;

        bool finished = false;
        // None when the read was not of one owner.
        std::optional<OwnerContent> content;

        // The bytes of its answers (also once finished and waiting for its turn) and of its transfer
        // in pieces.
        qint64 bytesHeld() const
        {
            qint64 held = pieces.size();
            for (const auto *heldAnswers : {&answers, content ? &content->answers : nullptr}) {
                if (!heldAnswers)
                    continue;
                for (const OwnerContent::Answer &answer : *heldAnswers)
                    held += answer.bytes ? answer.bytes->size() : 0;
            }
            return held;
        }

        // A change came since the request answered next went out.
        bool replaced() const
        {
            return std::any_of(changes.cbegin(), changes.cend(),
                               [&](quint32 change) { return !sequenceBefore(change, lastRequest); });
        }
    };

    // Reading thread only.
    // Reads in the order of the owner changes they follow, each handed over once those before it were.
    std::deque<std::unique_ptr<OwnerRead>> reads;
    // The first request of the newest read: an owner change the server took before it needs no read
    // of its own (that read asks the owner it brought, or a later one).
    quint32 newestFirstRequest = 0;
    // The clipboard's owner after the latest change heard (at start, the one asked for).
    xcb_window_t latestOwner = XCB_NONE;
    // A change came while kMostReadsAtOnce reads were under way: the clipboard is read once one ends.
    bool readWaiting = false;

    ~State()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    bool connect(const QByteArray &display);
    void run();
    void wake();

    xcb_atom_t intern(const QByteArray &name);
    // Names of `atoms`, asked for together.
    void learnNames(const std::vector<xcb_atom_t> &atoms);

    void handleEvent(xcb_generic_event_t *event);
    void noteOwnerChange(const xcb_generic_event_t *event);
    OwnerRead *awaitingRead(xcb_window_t window);
    void startRead();
    void ask(OwnerRead &read, xcb_atom_t target);
    // Takes the answer property of `from`, of at most `mostBytes` bytes; none, and `pastCap` set, when
    // it holds more (it is then left where it is).
    XReply<xcb_get_property_reply_t> takeProperty(xcb_window_t from, qint64 mostBytes, bool &pastCap);
    void answerArrived(OwnerRead &read, xcb_atom_t answerProperty);
    void pieceArrived(OwnerRead &read);
    // Ends the read of an owner whose transfer of one format went past a cap (`why`): that format and
    // those still to read count as refused.
    void endPastCap(OwnerRead &read, const QString &why);
    // Whether `read` may take `more` bytes, the reads under way holding at most the cap together:
    // older transfers give way to it first, and when that is not enough it ends past the cap.
    bool makeRoom(OwnerRead &read, qint64 more);
    void failSilentOwners();
    std::optional<std::chrono::milliseconds> untilNextSilenceEnds() const;
    // The step that follows the answer to the request under way (none when refused).
    void answered(OwnerRead &read, std::optional<QByteArray> answer);
    void targetsAnswered(OwnerRead &read, const std::optional<QByteArray> &answer);
    // Asks for the next format, or finishes the read once all are there.
    void readNextFormat(OwnerRead &read);
    xcb_atom_t targetFor(const QString &mimeType, const QList<xcb_atom_t> &offered) const;
    void finish(OwnerRead &read, std::optional<OwnerContent> content);
    // The snapshot Qt's clipboard gives of `content`, and its fingerprint; none once `stopping`.
    static std::optional<TWPasteboardSnapshot> snapshotOf(OwnerContent content,
                                                          const std::atomic<bool> &stopping);
    bool hasRoomForRead() const;
    // What the reads under way hold together, and the peaks tests look at.
    qint64 bytesHeld() const;
    void notePeaks() const;
    // Hands on the finished reads that lead the queue, and starts a read waiting for room.
    void handOnFinished();
    void handOn(Handover handover);
    // The delivering thread.
    void deliverInOrder();
};

std::unique_ptr<TWX11ClipboardReader> TWX11ClipboardReader::start(const QByteArray &display,
                                                                  Delivery delivered)
{
    auto state = std::make_unique<State>();
    state->delivered = std::move(delivered);
    if (!state->connect(display))
        return nullptr;
    State *raw = state.get();
    std::unique_ptr<TWX11ClipboardReader> reader(new TWX11ClipboardReader(std::move(state)));
    raw->deliveringThread = std::thread([raw] { raw->deliverInOrder(); });
    raw->thread = std::thread([raw] { raw->run(); });
    return reader;
}

TWX11ClipboardReader::TWX11ClipboardReader(std::unique_ptr<State> state) : d(std::move(state)) {}

void TWX11ClipboardReader::setTransferCapsForTesting(qint64 bytes, std::chrono::milliseconds time)
{
    g_transferBytesForTesting = bytes;
    g_transferMillisecondsForTesting = time.count();
}

TWX11ClipboardReader::Peaks TWX11ClipboardReader::peaksForTesting()
{
    return {g_mostBytesHeld, g_mostIncrementalTransfers};
}

void TWX11ClipboardReader::resetPeaksForTesting()
{
    g_mostBytesHeld = 0;
    g_mostIncrementalTransfers = 0;
}

TWX11ClipboardReader::~TWX11ClipboardReader()
{
    {
        const std::lock_guard lock(d->handoverMutex);
        d->stopping = true;
    }
    d->handoverQueued.notify_all();
    d->wake();
    if (d->thread.joinable())
        d->thread.join();
    // A conversion under way ends at its next format.
    if (d->deliveringThread.joinable())
        d->deliveringThread.join();
}

void TWX11ClipboardReader::State::wake()
{
    waker->wake();
}

bool TWX11ClipboardReader::State::connect(const QByteArray &display)
{
    connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    if (xcb_connection_has_error(connection))
        return false;
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return false;
    xfixesFirstEvent = xfixes->first_event;
    XReply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 1, 0), nullptr));
    if (!version)
        return false;

    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return false;
    root = screen->root;
    visual = screen->root_visual;
    // Never shown: it only hears of the clipboard's owners (each read has a window of its own).
    window = xcb_generate_id(connection);
    const quint32 values[] = {1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, visual, XCB_CW_OVERRIDE_REDIRECT, values);

    clipboard = intern("CLIPBOARD");
    targets = intern("TARGETS");
    incr = intern("INCR");
    utf8String = intern("UTF8_STRING");
    text = intern("TEXT");
    property = intern("TARNWICK_CLIPBOARD");
    if (clipboard == XCB_NONE || property == XCB_NONE)
        return false;
    xcb_xfixes_select_selection_input(connection, window, clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    XReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr));
    latestOwner = owner ? owner->owner : XCB_NONE;
    xcb_flush(connection);
    waker->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return waker->fd >= 0 && !xcb_connection_has_error(connection);
}

xcb_atom_t TWX11ClipboardReader::State::intern(const QByteArray &name)
{
    const auto known = atomsByName.constFind(name);
    if (known != atomsByName.constEnd())
        return *known;
    XReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr));
    if (!reply)
        return XCB_NONE;
    atomsByName.insert(name, reply->atom);
    atomNames.insert(reply->atom, name);
    return reply->atom;
}

void TWX11ClipboardReader::State::learnNames(const std::vector<xcb_atom_t> &atoms)
{
    std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
    for (const xcb_atom_t atom : atoms) {
        if (atom != XCB_NONE && !atomNames.contains(atom))
            asked.emplace_back(atom, xcb_get_atom_name(connection, atom));
    }
    for (const auto &[atom, cookie] : asked) {
        XReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection, cookie, nullptr));
        if (!reply)
            continue;
        const QByteArray name(xcb_get_atom_name_name(reply.get()),
                              xcb_get_atom_name_name_length(reply.get()));
        atomNames.insert(atom, name);
        atomsByName.insert(name, atom);
    }
}

void TWX11ClipboardReader::State::startRead()
{
    auto read = std::make_unique<OwnerRead>();
    read->window = xcb_generate_id(connection);
    // Its property changes pace the transfers of large copies.
    const quint32 values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, read->window, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, visual, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                      values);
    read->owner = latestOwner;
    OwnerRead &started = *read;
    reads.push_back(std::move(read));
    ask(started, targets);
    newestFirstRequest = started.firstRequest;
}

void TWX11ClipboardReader::State::ask(OwnerRead &read, xcb_atom_t target)
{
    xcb_delete_property(connection, read.window, property);
    const xcb_void_cookie_t request =
        xcb_convert_selection(connection, read.window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(connection);
    if (read.step == OwnerRead::Step::Targets)
        read.firstRequest = request.sequence;
    read.lastRequest = request.sequence;
    read.awaiting = true;
    read.target = target;
    read.incremental = false;
    read.retaken = false;
    read.silentSince = std::chrono::steady_clock::now();
    read.askedAt = read.silentSince;
    read.mostTime = mostTransferTime();
}

void TWX11ClipboardReader::State::handleEvent(xcb_generic_event_t *event)
{
    const int type = event->response_type & 0x7f;
    if (type == xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        noteOwnerChange(event);
    } else if (type == XCB_SELECTION_NOTIFY) {
        const auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
        OwnerRead *read = awaitingRead(notify->requestor);
        if (read && !read->incremental && notify->selection == clipboard && notify->target == read->target)
            answerArrived(*read, notify->property);
    } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
        OwnerRead *read = awaitingRead(notify->window);
        if (read && read->incremental && notify->atom == property && notify->state == XCB_PROPERTY_NEW_VALUE)
            pieceArrived(*read);
    }
}

TWX11ClipboardReader::State::OwnerRead *TWX11ClipboardReader::State::awaitingRead(xcb_window_t requestor)
{
    for (const std::unique_ptr<OwnerRead> &read : reads) {
        if (read->awaiting && read->window == requestor)
            return read.get();
    }
    return nullptr;
}

void TWX11ClipboardReader::State::noteOwnerChange(const xcb_generic_event_t *event)
{
    const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
    if (notify->selection != clipboard)
        return;
    const quint32 change = event->full_sequence;
    latestOwner = notify->owner;
    for (const std::unique_ptr<OwnerRead> &read : reads) {
        if (read->finished)
            continue;
        // Taken before the read's first request: the read asks this owner (or a later one, whose
        // change comes after this), not the one known when it began.
        if (sequenceBefore(change, read->firstRequest)) {
            read->owner = notify->owner;
            continue;
        }
        read->changes.push_back(change);
        // An owner that takes the clipboard again replaced what it was handing over, and the read
        // of the change asks it anew: its older transfer would only double what is held (an owner
        // retaking the clipboard every moment with endless transfers would fill every room).
        if (read->awaiting && read->owner != XCB_NONE && read->owner == notify->owner) {
            // One whose answer is still to come may yet start a transfer: it ends when it does.
            if (read->incremental)
                endPastCap(*read, QStringLiteral("took the clipboard again"));
            else
                read->retaken = true;
        }
    }
    if (sequenceBefore(change, newestFirstRequest) || readWaiting)
        return;
    handOn({std::nullopt, true, {}});
    // The new owner is asked at once, while earlier owners may still hand over what they were asked:
    // it may be gone by the time they are done. Bounded, so that a program changing owners without
    // end cannot make the reader open transfers, or hold copies, without end.
    if (hasRoomForRead())
        startRead();
    else
        readWaiting = true;
}

XReply<xcb_get_property_reply_t> TWX11ClipboardReader::State::takeProperty(xcb_window_t from,
                                                                           qint64 mostBytes, bool &pastCap)
{
    // All of it at once, deleting it: the deletion is what makes an owner send the next piece. One
    // 4-byte unit more than allowed tells a property that holds more (the server then keeps it).
    const quint32 units = quint32(std::min<qint64>(std::max<qint64>(mostBytes, 0) / 4 + 1, UINT32_MAX / 4));
    XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 1, from, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
        nullptr));
    pastCap = reply && (reply->bytes_after > 0 || xcb_get_property_value_length(reply.get()) > mostBytes);
    return pastCap ? nullptr : std::move(reply);
}

void TWX11ClipboardReader::State::answerArrived(OwnerRead &read, xcb_atom_t answerProperty)
{
    if (answerProperty == XCB_NONE)
        return answered(read, std::nullopt);
    const qint64 mostBytes = mostTransferBytes();
    bool pastCap = false;
    const XReply<xcb_get_property_reply_t> reply =
        takeProperty(read.window, mostBytes - read.bytesHeld(), pastCap);
    if (pastCap)
        return endPastCap(read, QStringLiteral("sent more than %1 bytes").arg(mostBytes));
    if (!reply)
        return answered(read, std::nullopt);
    if (reply->type != incr) {
        if (!makeRoom(read, xcb_get_property_value_length(reply.get())))
            return;
        return answered(read, QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                         xcb_get_property_value_length(reply.get())));
    }

    if (read.retaken)
        return endPastCap(read, QStringLiteral("took the clipboard again"));

    // Incremental: the owner puts one piece after another into the property, each after the last was
    // taken, and an empty one at the end.
    // The size the owner announces is only a hint, and any program can own the clipboard: room is
    // made for at most kIncrementalReserveCap up front, the rest as the pieces come, so a false
    // announcement of gigabytes cannot end the program with a failed allocation.
    read.incremental = true;
    read.pieces.clear();
    if (xcb_get_property_value_length(reply.get()) >= 4)
        read.pieces.reserve(qsizetype(
            std::min<qint64>({*static_cast<const quint32 *>(xcb_get_property_value(reply.get())),
                              kIncrementalReserveCap, std::max<qint64>(mostBytes - bytesHeld(), 0)})));
    read.silentSince = std::chrono::steady_clock::now();
    notePeaks();
}

void TWX11ClipboardReader::State::pieceArrived(OwnerRead &read)
{
    // However small the size it announced, and however long it goes on.
    const qint64 mostBytes = mostTransferBytes();
    bool pastCap = false;
    const XReply<xcb_get_property_reply_t> reply =
        takeProperty(read.window, mostBytes - read.bytesHeld(), pastCap);
    if (pastCap)
        return endPastCap(read, QStringLiteral("sent more than %1 bytes").arg(mostBytes));
    if (!reply)
        return answered(read, std::nullopt);
    const int length = xcb_get_property_value_length(reply.get());
    if (length == 0)
        return answered(read, std::move(read.pieces));
    if (!makeRoom(read, length))
        return;
    read.pieces.append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
    read.silentSince = std::chrono::steady_clock::now();
    notePeaks();
}

void TWX11ClipboardReader::State::endPastCap(OwnerRead &read, const QString &why)
{
    const QString type = read.step == OwnerRead::Step::Targets      ? QStringLiteral("its formats")
                         : read.step == OwnerRead::Step::SecretHint ? TWPasteboardPasswordManagerHintFormat
                                                                    : read.typesToRead.first();
    TW_LOG_WARN(
        QStringLiteral("the clipboard's owner %1 for %2: taken as refused, the read ends").arg(why, type));
    read.awaiting = false;
    read.incremental = false;
    read.pieces = QByteArray();
    read.refused = true;
    if (read.step == OwnerRead::Step::Targets)
        return finish(read, OwnerContent{});
    if (read.step == OwnerRead::Step::Formats) {
        for (const QString &refused : std::as_const(read.typesToRead))
            read.answers.insert(refused, {});
    }
    read.typesToRead.clear();
    finish(read, OwnerContent{std::move(read.formats), std::move(read.answers), false});
}

bool TWX11ClipboardReader::State::makeRoom(OwnerRead &read, qint64 more)
{
    const qint64 mostBytes = mostTransferBytes();
    // The oldest first: reads are handed over in order, so a newer copy waits for them anyway, and
    // the newest is what the user copied last.
    for (const std::unique_ptr<OwnerRead> &older : reads) {
        if (older.get() == &read || bytesHeld() + more <= mostBytes)
            break;
        if (older->awaiting && older->incremental)
            endPastCap(*older,
                       QStringLiteral("gave way to a later copy (the copies read at once hold at most "
                                      "%1 bytes)")
                           .arg(mostBytes));
    }
    if (bytesHeld() + more <= mostBytes)
        return true;
    // Refused for what the others hold: the log must not blame this owner's size.
    endPastCap(read,
               read.bytesHeld() + more > mostBytes
                   ? QStringLiteral("sent more than %1 bytes").arg(mostBytes)
                   : QStringLiteral("sent more than the copies read at once may hold together (%1 bytes)")
                         .arg(mostBytes));
    return false;
}

void TWX11ClipboardReader::State::failSilentOwners()
{
    const auto now = std::chrono::steady_clock::now();
    for (const std::unique_ptr<OwnerRead> &read : reads) {
        if (!read->awaiting)
            continue;
        if (now >= read->askedAt + read->mostTime)
            endPastCap(*read,
                       QStringLiteral("took more than %1 s").arg(double(read->mostTime.count()) / 1000));
        else if (now >= read->silentSince + (read->replaced() ? kReplacedOwnerSilence : kOwnerSilence))
            answered(*read, std::nullopt);
    }
}

std::optional<std::chrono::milliseconds> TWX11ClipboardReader::State::untilNextSilenceEnds() const
{
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const std::unique_ptr<OwnerRead> &read : reads) {
        if (!read->awaiting)
            continue;
        const auto end =
            std::min(read->silentSince + (read->replaced() ? kReplacedOwnerSilence : kOwnerSilence),
                     read->askedAt + read->mostTime);
        next = next ? std::min(*next, end) : end;
    }
    if (!next)
        return std::nullopt;
    return std::max(0ms,
                    std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now()));
}

void TWX11ClipboardReader::State::answered(OwnerRead &read, std::optional<QByteArray> answer)
{
    read.awaiting = false;
    read.incremental = false;
    read.pieces = QByteArray();
    switch (read.step) {
    case OwnerRead::Step::Targets:
        return targetsAnswered(read, answer);
    case OwnerRead::Step::SecretHint:
        read.refused = read.refused || !answer;
        if (answer && TWPasteboard::isSecretHint(*answer))
            return finish(read, OwnerContent{std::move(read.formats), {}, true});
        read.step = OwnerRead::Step::Formats;
        read.typesToRead = TWPasteboard::mimeTypesToRead(read.formats);
        return readNextFormat(read);
    case OwnerRead::Step::Formats: {
        const QString type = read.typesToRead.takeFirst();
        read.refused = read.refused || !answer;
        read.answers.insert(type, {atomNames.value(read.target), std::move(answer)});
        notePeaks();
        return readNextFormat(read);
    }
    }
}

void TWX11ClipboardReader::State::targetsAnswered(OwnerRead &read, const std::optional<QByteArray> &answer)
{
    if (answer) {
        const auto *atoms = reinterpret_cast<const xcb_atom_t *>(answer->constData());
        for (qsizetype i = 0; i < answer->size() / qsizetype(sizeof(xcb_atom_t)); ++i) {
            if (atoms[i] != XCB_NONE)
                read.offered.append(atoms[i]);
        }
    }
    learnNames(std::vector<xcb_atom_t>(read.offered.cbegin(), read.offered.cend()));
    for (const xcb_atom_t atom : std::as_const(read.offered)) {
        const QString format = mimeTypeOfTarget(atomNames.value(atom));
        if (!format.isEmpty() && !read.formats.contains(format))
            read.formats.append(format);
    }
    if (read.formats.isEmpty())
        return finish(read, OwnerContent{});
    // Qt lists a picture it could decode once more, as its own image type; the count covers it too.
    static const QByteArrayList readable = QImageReader::supportedImageFormats();
    const QString qtImage = QStringLiteral("application/x-qt-image");
    if (!read.formats.contains(qtImage) &&
        std::any_of(readable.cbegin(), readable.cend(), [&](const QByteArray &format) {
            return read.formats.contains(QLatin1String("image/") + QString::fromLatin1(format));
        }))
        read.formats.append(qtImage);

    if (read.formats.contains(TWPasteboardPasswordManagerHintFormat)) {
        read.step = OwnerRead::Step::SecretHint;
        read.typesToRead = {TWPasteboardPasswordManagerHintFormat};
    } else {
        read.step = OwnerRead::Step::Formats;
        read.typesToRead = TWPasteboard::mimeTypesToRead(read.formats);
    }
    readNextFormat(read);
}

void TWX11ClipboardReader::State::readNextFormat(OwnerRead &read)
{
    while (!read.typesToRead.isEmpty()) {
        const xcb_atom_t target = targetFor(read.typesToRead.first(), read.offered);
        if (target == XCB_NONE) {
            read.target = XCB_NONE;
            if (read.step == OwnerRead::Step::SecretHint)
                return answered(read, std::nullopt);
            read.refused = true;
            read.answers.insert(read.typesToRead.takeFirst(), {});
            continue;
        }
        // Another owner took the clipboard since the read began: this request would reach it.
        if (!read.changes.empty())
            return finish(read, std::nullopt);
        return ask(read, target);
    }
    finish(read, OwnerContent{std::move(read.formats), std::move(read.answers), false});
}

xcb_atom_t TWX11ClipboardReader::State::targetFor(const QString &mimeType,
                                                  const QList<xcb_atom_t> &offered) const
{
    QList<xcb_atom_t> candidates;
    if (mimeType == QLatin1String("text/plain"))
        candidates = {utf8String, atomsByName.value("text/plain", XCB_NONE), XCB_ATOM_STRING, text};
    else if (mimeType == QLatin1String("text/uri-list"))
        candidates = {atomsByName.value("text/uri-list", XCB_NONE),
                      atomsByName.value("text/x-moz-url", XCB_NONE)};
    else
        candidates = {atomsByName.value(mimeType.toLatin1(), XCB_NONE)};
    for (const xcb_atom_t candidate : std::as_const(candidates)) {
        if (candidate != XCB_NONE && offered.contains(candidate))
            return candidate;
    }
    return XCB_NONE;
}

std::optional<TWPasteboardSnapshot> TWX11ClipboardReader::State::snapshotOf(OwnerContent content,
                                                                            const std::atomic<bool> &stopping)
{
    if (content.secret)
        return TWPasteboardSnapshot({}, TWPasteboard::fingerprint(content.formats, {}, {}), true);
    if (content.formats.isEmpty())
        return TWPasteboardSnapshot({}, TWPasteboard::fingerprint({}, {}, {}));
    QHash<QString, QByteArray> data;
    for (auto answer = content.answers.begin(); answer != content.answers.end(); ++answer) {
        if (stopping)
            return std::nullopt;
        data.insert(answer.key(), answer->bytes
                                      ? asQtGivesIt(answer.key(), answer->target, std::move(*answer->bytes))
                                      : QByteArray());
    }
    const QString firstSupported = TWPasteboard::firstSupportedMimeType(content.formats);
    const quint64 count =
        TWPasteboard::fingerprint(content.formats, firstSupported, data.value(firstSupported));
    return TWPasteboardSnapshot({TWPasteboardItem(std::move(content.formats), std::move(data))}, count);
}

void TWX11ClipboardReader::State::finish(OwnerRead &read, std::optional<OwnerContent> content)
{
    // A change the server took before the read's last request: that request, or an earlier one, may
    // have reached the new owner.
    const bool mixed = std::any_of(read.changes.cbegin(), read.changes.cend(),
                                   [&](quint32 change) { return sequenceBefore(change, read.lastRequest); });
    // Something refused after the owner changed: the owner went away before it answered.
    if (mixed || (read.refused && !read.changes.empty()))
        content.reset();
    read.content = std::move(content);
    read.awaiting = false;
    read.finished = true;
    xcb_destroy_window(connection, read.window);
    xcb_flush(connection);
}

qint64 TWX11ClipboardReader::State::bytesHeld() const
{
    qint64 held = waker->bytesHandedOn;
    for (const std::unique_ptr<OwnerRead> &read : reads)
        held += read->bytesHeld();
    return held;
}

void TWX11ClipboardReader::State::notePeaks() const
{
    const qint64 held = bytesHeld();
    const int incremental =
        int(std::count_if(reads.cbegin(), reads.cend(), [](const std::unique_ptr<OwnerRead> &read) {
            return read->awaiting && read->incremental;
        }));
    if (held > g_mostBytesHeld)
        g_mostBytesHeld = held;
    if (incremental > g_mostIncrementalTransfers)
        g_mostIncrementalTransfers = incremental;
}

bool TWX11ClipboardReader::State::hasRoomForRead() const
{
    return reads.size() + std::size_t(waker->readsHandedOn.load()) < std::size_t(kMostReadsAtOnce);
}

void TWX11ClipboardReader::State::handOnFinished()
{
    while (!reads.empty() && reads.front()->finished && !stopping) {
        std::optional<OwnerContent> content = std::move(reads.front()->content);
        reads.pop_front();
        // A read dropped for a change is followed by the read of that change (reported already).
        if (content)
            handOn({std::move(content), !reads.empty() || readWaiting, {}});
    }
    if (readWaiting && hasRoomForRead() && !stopping) {
        readWaiting = false;
        startRead();
    }
}

void TWX11ClipboardReader::State::handOn(Handover handover)
{
    if (handover.content) {
        qint64 bytes = 0;
        for (const OwnerContent::Answer &answer : std::as_const(handover.content->answers))
            bytes += answer.bytes ? answer.bytes->size() : 0;
        ++waker->readsHandedOn;
        waker->bytesHandedOn += bytes;
        // Given back when the last copy goes, wherever the read waits by then; a change may be
        // waiting for the room.
        handover.room = std::shared_ptr<void>(nullptr, [waker = waker, bytes](void *) {
            waker->bytesHandedOn -= bytes;
            --waker->readsHandedOn;
            waker->wake();
        });
    }
    {
        const std::lock_guard lock(handoverMutex);
        handovers.push_back(std::move(handover));
    }
    handoverQueued.notify_one();
}

void TWX11ClipboardReader::State::deliverInOrder()
{
    for (;;) {
        Handover next;
        {
            std::unique_lock lock(handoverMutex);
            handoverQueued.wait(lock, [this] { return stopping || !handovers.empty(); });
            if (stopping)
                return;
            next = std::move(handovers.front());
            handovers.pop_front();
        }
        Read read{std::nullopt, next.more, std::move(next.room)};
        if (next.content)
            read.snapshot = snapshotOf(std::move(*next.content), stopping);
        if (stopping)
            return;
        delivered(std::move(read));
    }
}

void TWX11ClipboardReader::State::run()
{
    // The content at start is read as a change.
    startRead();
    while (!stopping) {
        XEvent event(xcb_poll_for_event(connection));
        if (!event) {
            if (xcb_connection_has_error(connection)) {
                TW_LOG_WARN(QStringLiteral("the clipboard's X connection broke: no more copies are read"));
                handOn({std::nullopt, false, {}});
                return;
            }
            // Replies waited for meanwhile may have queued events the connection's socket no longer
            // signals.
            event.reset(xcb_poll_for_queued_event(connection));
        }
        if (event)
            handleEvent(event.get());
        // Whatever the events: transfers that stream without a pause never leave the queue empty.
        failSilentOwners();
        handOnFinished();
        if (event || stopping)
            continue;
        xcb_flush(connection);
        const std::optional<std::chrono::milliseconds> left = untilNextSilenceEnds();
        pollfd fds[] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {waker->fd, POLLIN, 0}};
        ::poll(fds, 2, left ? int(left->count()) : -1);
        if (fds[1].revents & POLLIN) {
            quint64 wakes = 0;
            [[maybe_unused]] const ssize_t taken = ::read(waker->fd, &wakes, sizeof wakes);
        }
    }
}
