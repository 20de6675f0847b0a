// Fixtures of the clipboard and clip-creation tests: content in the formats programs copy (images
// built here, with an orientation tag where a test needs one), an outside program (xclip) that
// copies into the real X clipboard, and the clip pipeline over the test's own store.
#pragma once

#include "DatabaseTestSupport.h"
#include "Helpers/TWAudioPlayer.h"
#include "Helpers/TWPasteboard.h"
#include "Models/ClipCreator.h"
#include "Models/GripnelInitializer.h"
#include "Models/OpenURLHandler.h"
#include "Models/TWGripnel.h"
#include "Models/TWLocationManager.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator keeps its own heap (its header is not installed here).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace cliptest {

inline QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// An image whose left half is `left` and right half `right`, so that a turn shows.
inline QImage halves(QSize size, QColor left = Qt::red, QColor right = Qt::blue)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(right);
    QPainter(&image).fillRect(QRect(0, 0, size.width() / 2, size.height()), left);
    return image;
}

inline QByteArray png(QSize size, QColor left = Qt::red, QColor right = Qt::blue)
{
    return encoded(halves(size, left, right), "PNG");
}

// A JPEG with an Exif orientation tag (6: the stored pixels must be turned 90 degrees clockwise).
inline QByteArray jpegWithOrientation(const QImage &image, quint16 orientation)
{
    const QByteArray jpeg = encoded(image, "JPEG", 95);
    QByteArray tiff("II*\0\x08\0\0\0", 8); // little-endian header, first directory at 8
    auto put16 = [&](quint16 v) { tiff.append(char(v & 0xff)).append(char(v >> 8)); };
    auto put32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            tiff.append(char((v >> (8 * i)) & 0xff));
    };
    put16(1);      // one entry
    put16(0x0112); // Orientation
    put16(3);      // SHORT
    put32(1);
    put16(orientation);
    put16(0);
    put32(0); // no next directory
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    const quint16 length = quint16(exif.size() + 2);
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(exif);
    // Right after the start-of-image marker.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A text of lines, of at least `size` bytes.
inline QByteArray largeText(qsizetype size)
{
    QByteArray text;
    text.reserve(size + 64);
    for (int i = 0; text.size() < size; ++i)
        text += "line " + QByteArray::number(i) + " of a long copied text, gr\xc3\xbc\xc3\x9f\n";
    return text;
}

// The tests run on an X display (Xvfb) with a real clipboard.
inline bool hasXDisplay()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Copies `bytes` as `mimeType` into the X clipboard through xclip, a program of its own.
inline bool xclipCopy(const QByteArray &bytes, const QString &mimeType)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-t"), mimeType, QStringLiteral("-i")});
    if (!xclip.waitForStarted())
        return false;
    xclip.write(bytes);
    xclip.closeWriteChannel();
    // xclip leaves a child serving the selection and exits.
    return xclip.waitForFinished(10000) && xclip.exitCode() == 0;
}

// Waits, never running this process's event loop, until the clipboard's owner hands out `bytes` as
// text: xclip may take the clipboard in the child it leaves behind, after the copying xclip exited.
// So Qt here still holds the previous owner's format list while every read reaches the new owner.
inline bool waitUntilOwnerAnswers(const QByteArray &bytes)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        QProcess reader;
        reader.start(QStringLiteral("xclip"),
                     {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
        if (reader.waitForFinished(5000) && reader.readAllStandardOutput() == bytes)
            return true;
    }
    return false;
}

// The window that owns the clipboard now, asked on a connection of its own (so also while this
// process's event loop waits for something else).
inline xcb_window_t clipboardOwnerWindow()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    xcb_window_t owner = XCB_NONE;
    if (!xcb_connection_has_error(connection)) {
        const QByteArray name("CLIPBOARD");
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(
                connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            if (reply)
                owner = reply->owner;
            std::free(reply);
            std::free(atom);
        }
    }
    xcb_disconnect(connection);
    return owner;
}

// Copies through xclip from inside this process's answer to a clipboard request (it owns the
// clipboard and is busy answering): waits, without the event loop, until xclip owns the clipboard.
inline bool xclipTakesOverFrom(const QByteArray &bytes)
{
    const xcb_window_t before = clipboardOwnerWindow();
    if (!xclipCopy(bytes, QStringLiteral("UTF8_STRING")))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        const xcb_window_t owner = clipboardOwnerWindow();
        if (owner != XCB_NONE && owner != before)
            return true;
        QThread::msleep(5);
    }
    return false;
}

// The X side of the test's own clipboard owners.
inline xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return result;
}

// Makes a window of its own (in `window`) the owner of `clipboard`; false when that did not hold.
inline bool takeClipboard(xcb_connection_t *connection, xcb_atom_t clipboard, xcb_window_t &window)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr);
    const bool owns = owner && owner->owner == window;
    std::free(owner);
    return owns;
}

// Tells the requestor of `request` where its answer is (none: refused).
inline void notifyRequestor(xcb_connection_t *connection, const xcb_selection_request_event_t &request,
                            xcb_atom_t property)
{
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&notify));
}

// Another program's copy of UTF-8 text, owned on an X connection of its own and answered on a thread
// of its own (so also while the test waits for something else). Handed over `Slowly`, it goes in
// incremental (INCR) pieces of a few bytes, a piece a moment after the last was taken, as long as it
// is held; once released, the rest goes in large pieces. `Trickling`, it goes a byte every tenth of
// a second, released or not, well inside the reader's silence limit. An owner may lie (`Lies`).
// The owner is gone with the object.

// What a lying IncrementalTextOwner says and does, handing over in pieces.
struct IncrementalOwnerLies
{
    // The size it announces, in place of the text's.
    std::optional<quint32> announced;
    // Once the text is sent it sends it again, for ever: the empty piece that ends a transfer never
    // comes.
    bool endless = false;
};

class IncrementalTextOwner
{
public:
    enum class Handing
    {
        AtOnce,
        Slowly,
        Trickling
    };
    using Lies = IncrementalOwnerLies;

    // With `retakeEvery`, it takes the clipboard again (an owner change, the same window) that often
    // until calmed, while whatever it was asked before goes on.
    IncrementalTextOwner(QByteArray text, Handing handing, Lies lies = {},
                         std::optional<std::chrono::milliseconds> retakeEvery = std::nullopt)
        : m_text(std::move(text)), m_handing(handing), m_lies(lies), m_retakeEvery(retakeEvery)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (xcb_connection_has_error(m_connection) || m_wakeFd < 0)
            return;
        m_clipboard = atom("CLIPBOARD");
        m_targets = atom("TARGETS");
        m_utf8String = atom("UTF8_STRING");
        m_incr = atom("INCR");
        m_owns = takeClipboard(m_connection, m_clipboard, m_window);
        m_thread = std::thread([this] { serve(); });
    }
    ~IncrementalTextOwner()
    {
        m_stopping = true;
        wake();
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_connection);
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }
    IncrementalTextOwner(const IncrementalTextOwner &) = delete;
    IncrementalTextOwner &operator=(const IncrementalTextOwner &) = delete;

    // It took the clipboard.
    bool owns() const { return m_owns; }
    // A reader was sent the text's first piece and has not had all of it yet.
    bool handingOver() const { return m_handingOver; }
    // The bytes sent in pieces so far, to every reader.
    qint64 sentInPieces() const { return m_sentInPieces; }
    // How many readers had the whole text.
    int handedOver() const { return m_handedOver; }
    // Lets a slow transfer go at full speed.
    void release()
    {
        m_released = true;
        wake();
    }
    // How often it took the clipboard again.
    int retaken() const { return m_retaken; }
    // It takes the clipboard no more (its transfers go on), or again.
    void calm()
    {
        m_calm = true;
        wake();
    }
    void stir()
    {
        m_calm = false;
        wake();
    }

private:
    static constexpr qsizetype kHeldPieceSize = 8;
    static constexpr qsizetype kReleasedPieceSize = 256 * 1024;
    static constexpr std::chrono::milliseconds kHeldPiecePause{20};
    static constexpr std::chrono::milliseconds kTricklePause{100};

    struct Transfer
    {
        xcb_window_t requestor;
        xcb_atom_t property;
        qsizetype sent = 0;
        bool taken = false; // the reader took the last piece: the next may go
        std::chrono::steady_clock::time_point lastPiece;
    };

    xcb_atom_t atom(const char *name) { return internAtom(m_connection, name); }

    void wake()
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }

    void notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
    {
        notifyRequestor(m_connection, request, property);
    }

    void answer(const xcb_selection_request_event_t &request)
    {
        const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
        if (request.target == m_targets) {
            const xcb_atom_t offered[] = {m_targets, m_utf8String};
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_ATOM, 32, 2, offered);
            notify(request, property);
        } else if (request.target != m_utf8String) {
            notify(request, XCB_NONE);
        } else if (m_handing == Handing::AtOnce) {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                m_utf8String, 8, quint32(m_text.size()), m_text.constData());
            notify(request, property);
            ++m_handedOver;
        } else {
            // The reader's deletions of the property say when the next piece may go.
            const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_connection, request.requestor, XCB_CW_EVENT_MASK, &mask);
            const quint32 size = m_lies.announced.value_or(quint32(m_text.size()));
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, m_incr, 32,
                                1, &size);
            notify(request, property);
            m_transfers.push_back({request.requestor, property, 0, false, {}});
        }
        xcb_flush(m_connection);
    }

    // Sends the next piece of each transfer whose reader took the last one, when its time came.
    void sendPieces()
    {
        const auto now = std::chrono::steady_clock::now();
        const bool trickling = m_handing == Handing::Trickling;
        const bool paced = trickling || !m_released;
        const auto pause = trickling ? kTricklePause : kHeldPiecePause;
        const qsizetype pieceSize = trickling ? 1 : m_released ? kReleasedPieceSize : kHeldPieceSize;
        for (auto transfer = m_transfers.begin(); transfer != m_transfers.end();) {
            if (!transfer->taken || (paced && now - transfer->lastPiece < pause)) {
                ++transfer;
                continue;
            }
            // Sending for ever, it starts over at the end of the text.
            const qsizetype offset = m_lies.endless ? transfer->sent % m_text.size() : transfer->sent;
            const qsizetype size = std::min(m_text.size() - offset, pieceSize);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, transfer->requestor, transfer->property,
                                m_utf8String, 8, quint32(size), m_text.constData() + offset);
            transfer->sent += size;
            m_sentInPieces += size;
            transfer->taken = false;
            transfer->lastPiece = now;
            if (size == 0) {
                ++m_handedOver;
                transfer = m_transfers.erase(transfer);
            } else {
                ++transfer;
            }
        }
        m_handingOver = std::any_of(m_transfers.cbegin(), m_transfers.cend(),
                                    [](const Transfer &transfer) { return transfer.sent > 0; });
        xcb_flush(m_connection);
    }

    void serve()
    {
        while (!m_stopping && !xcb_connection_has_error(m_connection)) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const int type = event->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST) {
                    answer(*reinterpret_cast<xcb_selection_request_event_t *>(event));
                } else if (type == XCB_PROPERTY_NOTIFY) {
                    const auto *change = reinterpret_cast<xcb_property_notify_event_t *>(event);
                    for (Transfer &transfer : m_transfers) {
                        if (change->state == XCB_PROPERTY_DELETE && change->window == transfer.requestor &&
                            change->atom == transfer.property)
                            transfer.taken = true;
                    }
                }
                std::free(event);
            }
            sendPieces();
            int timeout = std::any_of(m_transfers.cbegin(), m_transfers.cend(),
                                      [](const Transfer &transfer) { return transfer.taken; })
                              ? int(kHeldPiecePause.count())
                              : -1;
            if (m_retakeEvery && !m_calm) {
                const auto now = std::chrono::steady_clock::now();
                if (now - m_lastTake >= *m_retakeEvery) {
                    xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
                    xcb_flush(m_connection);
                    m_lastTake = now;
                    ++m_retaken;
                }
                const int untilNextTake = int(std::max<qint64>(
                    std::chrono::ceil<std::chrono::milliseconds>(m_lastTake + *m_retakeEvery - now).count(),
                    0));
                timeout = timeout < 0 ? untilNextTake : std::min(timeout, untilNextTake);
            }
            pollfd fds[] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            ::poll(fds, 2, timeout);
            quint64 wakes = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &wakes, sizeof wakes);
        }
    }

    const QByteArray m_text;
    const Handing m_handing;
    const Lies m_lies;
    const std::optional<std::chrono::milliseconds> m_retakeEvery;
    xcb_connection_t *m_connection = nullptr;
    int m_wakeFd = -1;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    xcb_atom_t m_utf8String = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
    bool m_owns = false;
    std::vector<Transfer> m_transfers; // owner's thread only
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_handingOver{false};
    std::atomic<int> m_handedOver{0};
    std::atomic<qint64> m_sentInPieces{0};
    std::atomic<bool> m_calm{false};
    std::atomic<int> m_retaken{0};
    std::chrono::steady_clock::time_point m_lastTake =
        std::chrono::steady_clock::now(); // owner's thread only
    std::thread m_thread;
};

// The bytes this process holds from the heap (also what is reserved and never touched).
inline qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// The most the heap grew past what it held when this began, looked at every few milliseconds on a
// thread of its own until the object goes.
class HeapGrowth
{
public:
    HeapGrowth() : m_start(heapInUse())
    {
        m_thread = std::thread([this] {
            while (!m_stopping) {
                const qint64 grown = heapInUse() - m_start;
                if (grown > m_most)
                    m_most = grown;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~HeapGrowth()
    {
        m_stopping = true;
        m_thread.join();
    }
    HeapGrowth(const HeapGrowth &) = delete;
    HeapGrowth &operator=(const HeapGrowth &) = delete;

    qint64 most() const { return m_most; }

private:
    const qint64 m_start;
    std::atomic<qint64> m_most{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// Records each content the clipboard layer reports, in order.
class ReportedSnapshots
{
public:
    explicit ReportedSnapshots(TWPasteboard &pasteboard)
        : m_connection(QObject::connect(&pasteboard, &TWPasteboard::changed,
                                        [this, &pasteboard] { m_snapshots.append(pasteboard.snapshot()); }))
    {
    }
    ~ReportedSnapshots() { QObject::disconnect(m_connection); }
    const QList<TWPasteboardSnapshot> &snapshots() const { return m_snapshots; }
    QStringList strings() const
    {
        QStringList texts;
        for (const TWPasteboardSnapshot &snapshot : m_snapshots)
            texts.append(snapshot.string());
        return texts;
    }

private:
    QList<TWPasteboardSnapshot> m_snapshots;
    QMetaObject::Connection m_connection;
};

// An owner that makes its text anew on every request (as a program that puts the moment of each
// request into what it hands out).
class ChangingMimeData : public QMimeData
{
public:
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }

protected:
    QVariant retrieveData(const QString &type, QMetaType) const override
    {
        if (type != QLatin1String("text/plain"))
            return {};
        return QByteArray("answer ") + QByteArray::number(++m_answers);
    }

private:
    mutable int m_answers = 0;
};

// Copies through xclip and waits until `pasteboard` sees the change. A change alone is not enough:
// an earlier owner that went away (a test's clipboard_owner) may be reported only now, before
// xclip's child owns the clipboard, and Qt then lists no formats until it reports that owner too.
inline void copyAndWait(TWPasteboard &pasteboard, const QByteArray &bytes, const QString &type)
{
    bool changed = false;
    const auto connection = QObject::connect(&pasteboard, &TWPasteboard::changed, [&] { changed = true; });
    ASSERT_TRUE(xclipCopy(bytes, type));
    const QString mimeType = type == QLatin1String("UTF8_STRING") ? QStringLiteral("text/plain") : type;
    ASSERT_TRUE(testsupport::waitFor([&] {
        const QMimeData *offered = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        // Read off the GUI thread, the layer may hear of one copy twice (xclip hands the clipboard
        // to the child it leaves behind): the copy is there once both are read.
        return changed && !pasteboard.isReading() && offered && offered->formats().contains(mimeType) &&
               offered->data(mimeType) == bytes;
    }));
    QObject::disconnect(connection);
}

// The clipboard layer has read a copy offering `type` (an earlier owner going away may be read as
// an empty clipboard first, and a change may be heard and not yet read).
inline bool layerHoldsCopyOf(TWPasteboard &pasteboard, const QString &type)
{
    if (pasteboard.isReading())
        return false;
    const TWPasteboardSnapshot snapshot = pasteboard.snapshot();
    return !snapshot.isEmpty() && snapshot.items().first().formats().contains(type);
}

// Puts several formats at once on the clipboard from this process (as a browser or a password
// manager offers them).
inline void qtCopy(const QList<QPair<QString, QByteArray>> &formats)
{
    auto *mimeData = new QMimeData;
    for (const auto &[type, bytes] : formats)
        mimeData->setData(type, bytes);
    QGuiApplication::clipboard()->setMimeData(mimeData, QClipboard::Clipboard);
}

#ifdef TARNWICK_CLIPBOARD_OWNER
// Another program (clipboard_owner) that owns the clipboard with several formats at once, as a
// browser offers a page, until it is let go. The formats are handed over in files of `folder`.
class ClipboardOwner
{
public:
    ClipboardOwner(const QString &folder, const QList<QPair<QString, QByteArray>> &formats)
    {
        QStringList arguments;
        int n = 0;
        for (const auto &[type, bytes] : formats) {
            const QString path = QDir(folder).filePath(QStringLiteral("format-%1").arg(n++));
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            arguments << type << path;
        }
        m_process.start(QStringLiteral(TARNWICK_CLIPBOARD_OWNER), arguments);
        EXPECT_TRUE(m_process.waitForStarted());
        EXPECT_TRUE(testsupport::waitFor([&] {
            m_process.waitForReadyRead(50);
            return m_process.peek(16).startsWith("ready");
        })) << m_process.readAllStandardError().toStdString();
    }
    ~ClipboardOwner()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

private:
    QProcess m_process;
};
#endif

// The pipeline over the test's store: an access layer of its own, a creator with its own queue, no
// location manager.
class PipelineTest : public databasetest::DatabaseTest
{
public:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        m_queue = std::make_shared<platform::OperationQueue>();
        m_creator = std::make_unique<ClipCreator>(m_queue, m_layer, nullptr);
    }
    void TearDown() override
    {
        waitForClips();
        m_creator.reset();
        m_queue.reset();
        DatabaseTest::TearDown();
    }

    // Runs the operation the creator chooses for `snapshot` to its end.
    std::shared_ptr<CreateClipOperation> clip(const TWPasteboardSnapshot &snapshot)
    {
        auto operation = m_creator->createWithPasteboard(snapshot);
        waitForClips();
        return operation;
    }
    bool waitForClips()
    {
        return testsupport::waitFor([&] { return !m_queue || m_queue->operationCount() == 0; });
    }
    TWClip::List clips() { return TWClip::all(); }
    QStringList clipTexts()
    {
        QStringList texts;
        for (const TWClip::Ptr &clip : clips())
            texts.append(clip->text());
        return texts;
    }
    TWClipSession::List sessions() { return TWClipSession::all(); }

    std::shared_ptr<platform::OperationQueue> m_queue;
    std::unique_ptr<ClipCreator> m_creator;
};

// The watcher over the real X clipboard and the test's store: a layer of the test's own, a sound
// player that records, no location. Skipped without an X display.
class WatcherTest : public PipelineTest
{
public:
    void SetUp() override
    {
        if (!hasXDisplay())
            GTEST_SKIP() << "needs an X display";
        PipelineTest::SetUp();
        m_pasteboard = std::make_unique<TWPasteboard>(reading());
        // What an earlier test left on the clipboard is read before this test changes it.
        ASSERT_TRUE(testsupport::waitFor([&] { return !m_pasteboard->isReading(); }));
        m_player = std::make_shared<apptest::RecordingPlayer>();
        m_gripnel = makeGripnel();
        // X takes the focus from an earlier test's window in its own time.
        ASSERT_TRUE(testsupport::waitFor(&TWGripnel::isApplicationInBackground))
            << "a window of an earlier test is still active";
    }
    void TearDown() override
    {
        if (!m_gripnel)
            return;
        // The observers call into this test's watcher: gone with it, however the test ended (after
        // the clips under way, which post to them).
        waitForClips();
        for (const platform::ObserverToken token : m_lifeCycleTokens)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
        m_lifeCycleTokens.clear();
        m_gripnel.reset();
        PipelineTest::TearDown();
    }

    // Wires the watcher to the program's life cycle as the start-up step does, until the test ends.
    void observeLifeCycle(bool signedIn)
    {
        m_lifeCycleTokens = GripnelInitializer::observe(*m_gripnel, signedIn);
    }

    // How the clipboard layer reads: as the program does, unless a test of Qt's reading says otherwise.
    virtual TWPasteboard::Reading reading() const { return TWPasteboard::Reading::Automatic; }

    std::unique_ptr<TWGripnel> makeGripnel(TWLocationManager *location = nullptr)
    {
        return std::make_unique<TWGripnel>(m_pasteboard.get(), *m_creator, location, m_settings.settings(),
                                           m_player);
    }

    void copy(const QByteArray &bytes, const QString &type = QStringLiteral("UTF8_STRING"))
    {
        copyAndWait(*m_pasteboard, bytes, type);
    }

    std::unique_ptr<TWPasteboard> m_pasteboard;
    std::shared_ptr<apptest::RecordingPlayer> m_player;
    std::unique_ptr<TWGripnel> m_gripnel;
    std::vector<platform::ObserverToken> m_lifeCycleTokens;
};

// The URL scheme's handler over the watcher: signed in, every answer scheme allowed and every answer
// address recorded in m_opened (nothing is launched).
class URLSchemeWatcherTest : public WatcherTest
{
public:
    void SetUp() override
    {
        WatcherTest::SetUp();
        if (IsSkipped())
            return;
        OpenURLHandler::Services services;
        services.isSignedIn = [] { return true; };
        services.handleSignInReturn = [](const QUrl &) { return false; };
        services.checkPasteboard = [this] { m_gripnel->checkPasteboard(); };
        services.setPasteboardText = [this](const QString &text) { m_pasteboard->setString(text); };
        services.openAddress = [this](const QUrl &url) {
            m_opened.append(url);
            return true;
        };
        services.askUser = [](const TWAppQuestion &, const TWAppAlerts::Answer &answer) { answer(true); };
        adjust(services);
        m_handler = std::make_unique<OpenURLHandler>(std::move(services));
    }
    void TearDown() override
    {
        m_handler.reset();
        WatcherTest::TearDown();
    }
    // What a test's handler reaches besides.
    virtual void adjust(OpenURLHandler::Services &) {}

    std::unique_ptr<OpenURLHandler> m_handler;
    QList<QUrl> m_opened;
};

} // namespace cliptest
