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
#include <cstdlib>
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

struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};
using XEvent = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;
template <typename Reply>
using XReply = std::unique_ptr<Reply, FreeDeleter>;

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

} // namespace

struct TWX11ClipboardReader::State
{
    xcb_connection_t *connection = nullptr;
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

    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    Delivery delivered;
    std::thread thread;

    // Reading thread only.
    bool changed = true; // the content at start is read as a change
    bool reading = false;
    std::optional<quint32> firstRequest;
    quint32 lastRequest = 0;
    // Owner changes heard during the read under way, by the sequence number they carry.
    std::vector<quint32> changesDuringRead;

    ~State()
    {
        if (connection)
            xcb_disconnect(connection);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    bool connect(const QByteArray &display);
    void run();

    xcb_atom_t intern(const QByteArray &name);
    // Names of `atoms`, asked for together.
    void learnNames(const std::vector<xcb_atom_t> &atoms);
    bool noteOwnerChange(xcb_generic_event_t *event);
    XEvent waitForEvent(const std::function<bool(xcb_generic_event_t *)> &wanted, quint32 request);
    XReply<xcb_get_property_reply_t> takeProperty();
    std::optional<QByteArray> convert(xcb_atom_t target);
    std::optional<QByteArray> readMimeType(const QString &mimeType, const QList<xcb_atom_t> &offered);
    // One owner's content, or none when the read was not of one owner.
    std::optional<TWPasteboardSnapshot> readClipboard();
};

std::unique_ptr<TWX11ClipboardReader> TWX11ClipboardReader::start(const QByteArray &display, Delivery delivered)
{
    auto state = std::make_unique<State>();
    state->delivered = std::move(delivered);
    if (!state->connect(display))
        return nullptr;
    State *raw = state.get();
    std::unique_ptr<TWX11ClipboardReader> reader(new TWX11ClipboardReader(std::move(state)));
    raw->thread = std::thread([raw] { raw->run(); });
    return reader;
}

TWX11ClipboardReader::TWX11ClipboardReader(std::unique_ptr<State> state) : d(std::move(state)) {}

TWX11ClipboardReader::~TWX11ClipboardReader()
{
    d->stopping = true;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(d->wakeFd, &one, sizeof one);
    if (d->thread.joinable())
        d->thread.join();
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
    window = xcb_generate_id(connection);
    // Never shown: it only receives what owners hand over (its property changes paced the transfers
    // of large copies).
    const quint32 values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);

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
    xcb_flush(connection);
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wakeFd >= 0 && !xcb_connection_has_error(connection);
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
        const QByteArray name(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
        atomNames.insert(atom, name);
        atomsByName.insert(name, atom);
    }
}

bool TWX11ClipboardReader::State::noteOwnerChange(xcb_generic_event_t *event)
{
    if ((event->response_type & 0x7f) != xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto *notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t *>(event);
    if (notify->selection != clipboard)
        return true;
    if (reading) {
        // Before the read's first request: the read is already of the new owner.
        if (!firstRequest || !sequenceBefore(event->full_sequence, *firstRequest)) {
            changesDuringRead.push_back(event->full_sequence);
            delivered(Read{std::nullopt, true});
        }
        return true;
    }
    changed = true;
    delivered(Read{std::nullopt, true});
    return true;
}

XEvent TWX11ClipboardReader::State::waitForEvent(const std::function<bool(xcb_generic_event_t *)> &wanted,
                                                 quint32 request)
{
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        XEvent event(xcb_poll_for_event(connection));
        if (event) {
            if (!noteOwnerChange(event.get()) && wanted(event.get()))
                return event;
            continue;
        }
        if (stopping || xcb_connection_has_error(connection))
            return nullptr;
        const bool replaced = std::any_of(changesDuringRead.cbegin(), changesDuringRead.cend(),
                                          [&](quint32 change) { return !sequenceBefore(change, request); });
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            start + (replaced ? kReplacedOwnerSilence : kOwnerSilence) - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return nullptr;
        pollfd fds[] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        ::poll(fds, 2, int(std::min<qint64>(left.count(), replaced ? 50 : 1000)));
    }
}

XReply<xcb_get_property_reply_t> TWX11ClipboardReader::State::takeProperty()
{
    // All of it at once, deleting it: the deletion is what makes an owner send the next piece.
    return XReply<xcb_get_property_reply_t>(xcb_get_property_reply(
        connection, xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
        nullptr));
}

std::optional<QByteArray> TWX11ClipboardReader::State::convert(xcb_atom_t target)
{
    xcb_delete_property(connection, window, property);
    const xcb_void_cookie_t request =
        xcb_convert_selection(connection, window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(connection);
    if (!firstRequest)
        firstRequest = request.sequence;
    lastRequest = request.sequence;

    const XEvent answer = waitForEvent(
        [&](xcb_generic_event_t *event) {
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            const auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
            return notify->requestor == window && notify->selection == clipboard && notify->target == target;
        },
        request.sequence);
    if (!answer || reinterpret_cast<xcb_selection_notify_event_t *>(answer.get())->property == XCB_NONE)
        return std::nullopt;
    XReply<xcb_get_property_reply_t> reply = takeProperty();
    if (!reply)
        return std::nullopt;
    if (reply->type != incr)
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));

    // Incremental: the owner puts one piece after another into the property, each after the last was
    // taken, and an empty one at the end.
    // The size the owner announces is only a hint, and any program can own the clipboard: room is
    // made for at most kIncrementalReserveCap up front, the rest as the pieces come, so a false
    // announcement of gigabytes cannot end the program with a failed allocation.
    QByteArray data;
    if (xcb_get_property_value_length(reply.get()) >= 4)
        data.reserve(qsizetype(std::min<quint32>(*static_cast<const quint32 *>(xcb_get_property_value(reply.get())),
                                                 kIncrementalReserveCap)));
    for (;;) {
        const XEvent piece = waitForEvent(
            [&](xcb_generic_event_t *event) {
                if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
                return notify->window == window && notify->atom == property &&
                       notify->state == XCB_PROPERTY_NEW_VALUE;
            },
            request.sequence);
        if (!piece)
            return std::nullopt;
        reply = takeProperty();
        if (!reply)
            return std::nullopt;
        const int length = xcb_get_property_value_length(reply.get());
        if (length == 0)
            return data;
        data.append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
    }
}

std::optional<QByteArray> TWX11ClipboardReader::State::readMimeType(const QString &mimeType,
                                                                   const QList<xcb_atom_t> &offered)
{
    // The target a MIME type is asked for as, and how its bytes become what Qt's clipboard hands out
    // for that type (so that both give the same snapshot and change count).
    QList<xcb_atom_t> candidates;
    if (mimeType == QLatin1String("text/plain"))
        candidates = {utf8String, atomsByName.value("text/plain", XCB_NONE), XCB_ATOM_STRING, text};
    else if (mimeType == QLatin1String("text/uri-list"))
        candidates = {atomsByName.value("text/uri-list", XCB_NONE), atomsByName.value("text/x-moz-url", XCB_NONE)};
    else
        candidates = {atomsByName.value(mimeType.toLatin1(), XCB_NONE)};
    xcb_atom_t target = XCB_NONE;
    for (const xcb_atom_t candidate : std::as_const(candidates)) {
        if (candidate != XCB_NONE && offered.contains(candidate)) {
            target = candidate;
            break;
        }
    }
    if (target == XCB_NONE)
        return std::nullopt;
    std::optional<QByteArray> data = convert(target);
    if (!data)
        return data;
    if (mimeType == QLatin1String("text/plain")) {
        if (data->endsWith('\0'))
            data->chop(1);
        if (target == atomsByName.value("text/plain", XCB_NONE))
            return data;
        return target == utf8String ? QString::fromUtf8(*data).toUtf8() : QString::fromLatin1(*data).toUtf8();
    }
    if (mimeType == QLatin1String("text/html") || mimeType == QLatin1String("text/uri-list")) {
        if (looksLikeUtf16(*data)) {
            QStringDecoder decoder(QStringDecoder::Utf16, QStringDecoder::Flag::Stateless);
            const QString decoded = decoder(*data);
            if (mimeType == QLatin1String("text/html"))
                return decoded.toUtf8();
            return utf16AddressList(decoded, target == atomsByName.value("text/x-moz-url", XCB_NONE));
        }
        if (data->endsWith('\0'))
            data->chop(1);
    }
    return data;
}

std::optional<TWPasteboardSnapshot> TWX11ClipboardReader::State::readClipboard()
{
    reading = true;
    firstRequest.reset();
    changesDuringRead.clear();
    bool refused = false;

    const auto finish = [&](std::optional<TWPasteboardSnapshot> snapshot) -> std::optional<TWPasteboardSnapshot> {
        reading = false;
        bool mixed = false;
        for (const quint32 change : changesDuringRead) {
            // A change the server took before the read's last request: that request, or an earlier
            // one, may have reached the new owner.
            if (sequenceBefore(change, lastRequest))
                mixed = true;
            changed = true;
        }
        // Something refused after the owner changed: the owner went away before it answered.
        if (mixed || (refused && !changesDuringRead.empty()) || stopping)
            return std::nullopt;
        return snapshot;
    };

    const std::optional<QByteArray> offeredBytes = convert(targets);
    QList<xcb_atom_t> offered;
    if (offeredBytes) {
        const auto *atoms = reinterpret_cast<const xcb_atom_t *>(offeredBytes->constData());
        for (qsizetype i = 0; i < offeredBytes->size() / qsizetype(sizeof(xcb_atom_t)); ++i) {
            if (atoms[i] != XCB_NONE)
                offered.append(atoms[i]);
        }
    }
    learnNames(std::vector<xcb_atom_t>(offered.cbegin(), offered.cend()));
    QStringList formats;
    for (const xcb_atom_t atom : std::as_const(offered)) {
        const QString format = mimeTypeOfTarget(atomNames.value(atom));
        if (!format.isEmpty() && !formats.contains(format))
            formats.append(format);
    }
    if (formats.isEmpty())
        return finish(TWPasteboardSnapshot({}, TWPasteboard::fingerprint({}, {}, {})));
    // Qt lists a picture it could decode once more, as its own image type; the count covers it too.
    static const QByteArrayList readable = QImageReader::supportedImageFormats();
    const QString qtImage = QStringLiteral("application/x-qt-image");
    if (!formats.contains(qtImage) && std::any_of(readable.cbegin(), readable.cend(), [&](const QByteArray &format) {
            return formats.contains(QLatin1String("image/") + QString::fromLatin1(format));
        }))
        formats.append(qtImage);

    if (formats.contains(TWPasteboardPasswordManagerHintFormat)) {
        const std::optional<QByteArray> hint = readMimeType(TWPasteboardPasswordManagerHintFormat, offered);
        refused = refused || !hint;
        if (hint && TWPasteboard::isSecretHint(*hint))
            return finish(TWPasteboardSnapshot({}, TWPasteboard::fingerprint(formats, {}, {}), true));
    }
    const QString firstSupported = TWPasteboard::firstSupportedMimeType(formats);
    QHash<QString, QByteArray> data;
    for (const QString &type : TWPasteboard::mimeTypesToRead(formats)) {
        std::optional<QByteArray> bytes = readMimeType(type, offered);
        refused = refused || !bytes;
        data.insert(type, bytes.value_or(QByteArray()));
        if (stopping)
            return finish(std::nullopt);
    }
    const quint64 count = TWPasteboard::fingerprint(formats, firstSupported, data.value(firstSupported));
    return finish(TWPasteboardSnapshot({TWPasteboardItem(formats, std::move(data))}, count));
}

void TWX11ClipboardReader::State::run()
{
    while (!stopping) {
        if (changed) {
            changed = false;
            std::optional<TWPasteboardSnapshot> snapshot = readClipboard();
            if (stopping)
                break;
            // A read dropped for a change is made again at once (the change was reported already).
            if (snapshot)
                delivered(Read{std::move(snapshot), changed});
            continue;
        }
        XEvent event(xcb_poll_for_event(connection));
        if (event) {
            noteOwnerChange(event.get());
            continue;
        }
        if (xcb_connection_has_error(connection)) {
            TW_LOG_WARN(QStringLiteral("the clipboard's X connection broke: no more copies are read"));
            delivered(Read{std::nullopt, false});
            return;
        }
        pollfd fds[] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        ::poll(fds, 2, -1);
    }
}
