// The desktop clipboard as the clip pipeline sees it.
//
// The pipeline speaks of pasteboard types ("public.png", "public.utf8-plain-text", ...) and of a
// change count; the desktop offers MIME types and reports changes. This layer maps the one onto
// the other:
//
// - TWPasteboard stands for the clipboard selection (never the primary selection, which changes
//   with every mouse selection). It lives on the GUI thread.
// - On X (Qt's xcb platform) the clipboard is read off the GUI thread, on an X connection of its own
//   (TWX11ClipboardReader): each change is read once, whole, after it happens, and what was read
//   waits here as the current snapshot. changeCount() and snapshot() hand that out at once; changed()
//   says a new one arrived (once for each: a copy made while a large one is read is read at once and
//   reported after it). Elsewhere (offscreen, Wayland) QClipboard is read on the GUI thread
//   when asked, after it reported a change.
// - A snapshot is immutable and safe to hand to any thread: the clip operations read it on the clip
//   creator's queue, long after the clipboard may have changed again.
// - The change count is a 64-bit fingerprint of the offered formats and of the bytes of the first
//   supported format, so it survives restarts: the same content gives the same count in the next
//   run, and a change handled before a restart is not handled again (0 for an empty clipboard).
// - Content a password manager marks secret ("x-kde-passwordManagerHint" = "secret") is never read:
//   its snapshot holds no bytes and answers isSecret(), and its fingerprint covers the formats only.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class QClipboard;
class TWX11ClipboardReader;
class QMimeData;

// Pasteboard type names of the pipeline.
inline const QString TWPasteboardTypePNG = QStringLiteral("public.png");
inline const QString TWPasteboardTypeJPEG = QStringLiteral("public.jpeg");
inline const QString TWPasteboardTypeTIFF = QStringLiteral("public.tiff");
inline const QString TWPasteboardTypeGIF = QStringLiteral("com.compuserve.gif");
inline const QString TWPasteboardTypeURL = QStringLiteral("public.url");
inline const QString TWPasteboardTypeHTML = QStringLiteral("public.html");
inline const QString TWPasteboardTypeUTF8PlainText = QStringLiteral("public.utf8-plain-text");
inline const QString TWPasteboardTypePlainText = QStringLiteral("public.plain-text");
inline const QString TWPasteboardTypeWebArchive = QStringLiteral("Apple Web Archive pasteboard type");

// The hint password managers put beside what they copy.
inline const QString TWPasteboardPasswordManagerHintFormat = QStringLiteral("x-kde-passwordManagerHint");

// The main resource of a web page copied as HTML: what a browser's HTML copy gives, in the shape of
// a web archive's main resource (the web-page kind makes the archive from it).
struct TWPasteboardWebArchive
{
    QByteArray data;
    QString url; // the page the copy came from, when the browser says; else empty
    QString mimeType;
    QString textEncodingName; // the charset the copy declares for its HTML; else empty
};

// One item of a pasteboard: the bytes of each supported MIME type it offers.
class TWPasteboardItem
{
public:
    TWPasteboardItem() = default;
    // `formats` in the order the owner offers them; `data` holds the bytes of the supported ones.
    TWPasteboardItem(QStringList formats, QHash<QString, QByteArray> data);

    const QStringList &formats() const { return m_formats; }
    bool hasMimeType(const QString &mimeType) const { return m_data.contains(mimeType); }
    QByteArray dataForMimeType(const QString &mimeType) const { return m_data.value(mimeType); }
    // The bytes of a pasteboard type ("public.png", ...), through its MIME type; null when absent.
    QByteArray dataForPasteboardType(const QString &pasteboardType) const;
    bool hasPasteboardType(const QString &pasteboardType) const;
    // Text: UTF-8 plain text first, then plain text; null when the item has none.
    QString string() const;
    // The start of that text, decoded from at most `maxBytes` of its bytes (a character cut at the
    // end is left out): what a test of the beginning needs, without decoding a long text.
    QString stringPrefix(qsizetype maxBytes) const;
    // The first web address (http or https) of the item's address list; empty when none.
    QUrl url() const;
    // The item's first image type in the pipeline's order, or null.
    QString firstImageType() const;
    // Total bytes held (for log lines that must not show content).
    qint64 byteCount() const;

private:
    QStringList m_formats;
    QHash<QString, QByteArray> m_data;
};

class TWPasteboardSnapshot
{
public:
    TWPasteboardSnapshot() = default;
    TWPasteboardSnapshot(QList<TWPasteboardItem> items, quint64 changeCount, bool secret = false);

    // A snapshot of one item holding `data` under its MIME types (tests, and programs that hand the
    // pipeline content that did not come from the clipboard).
    static TWPasteboardSnapshot withData(const QList<QPair<QString, QByteArray>> &data,
                                         quint64 changeCount = 1);

    const QList<TWPasteboardItem> &items() const { return m_items; }
    quint64 changeCount() const { return m_changeCount; }
    bool isSecret() const { return m_secret; }
    bool isEmpty() const { return m_items.isEmpty(); }

    // The first item's text, or null.
    QString string() const;
    // The start of the first item's text (TWPasteboardItem::stringPrefix), or null.
    QString stringPrefix(qsizetype maxBytes) const;
    // The first item's text is longer than `maxBytes` bytes.
    bool isStringLongerThan(qsizetype maxBytes) const;
    // Every item's text.
    QStringList strings() const;
    // The first item's web address, or empty.
    QUrl url() const;
    bool hasImages() const;
    // The items that hold at least one of `pasteboardTypes`.
    QList<TWPasteboardItem> itemsWithPasteboardTypes(const QStringList &pasteboardTypes) const;
    // The page of an HTML copy, or none.
    std::optional<TWPasteboardWebArchive> webArchive() const;

    // "text 12 B", "image/png 4194304 B, text 20 B": kinds and sizes for the log, never content.
    QString summary() const;

private:
    QList<TWPasteboardItem> m_items;
    quint64 m_changeCount = 0;
    bool m_secret = false;
};

class TWPasteboard : public QObject
{
    Q_OBJECT
public:
    enum class Reading {
        Automatic, // off the GUI thread on X, else through Qt
        ThroughQt, // through QClipboard on the GUI thread, also on X
    };

    // The application's clipboard; made on first use, on the GUI thread.
    static TWPasteboard *generalPasteboard();

    // Watches the application's clipboard. GUI thread only. Reading off the GUI thread, it waits a
    // moment for the content the clipboard holds already (not when this program owns it: its owner
    // is this thread).
    explicit TWPasteboard(Reading reading = Reading::Automatic, QObject *parent = nullptr);
    ~TWPasteboard() override;

    // The clipboard is read off the GUI thread.
    bool readsOffThread() const { return m_reader != nullptr; }
    // A change is known and not read yet (also this program's own setString()): changeCount() and
    // snapshot() still answer the content before it. settled() follows when all are read.
    bool isReading() const { return m_readerBusy || !m_awaitedText.isNull(); }

    // The MIME type a pasteboard type is offered as on the desktop ("public.png" -> "image/png"); null
    // for a type the desktop has no MIME type for (the web archive is made from HTML instead).
    static QString mimeTypeForPasteboardType(const QString &pasteboardType);
    // The MIME types the pipeline reads, in the order the first supported one is chosen.
    static const QStringList &supportedMimeTypes();
    // The image pasteboard types, in the order the image clips take them.
    static const QStringList &imagePasteboardTypes();

    // The fingerprint of the current content; cheap unless the clipboard changed since last asked.
    quint64 changeCount();
    // Copies the current content (GUI thread).
    TWPasteboardSnapshot snapshot();

    // Puts plain text on the clipboard (the clipboard selection).
    void setString(const QString &text);

    // The fingerprint of offered formats and the first supported format's bytes.
    static quint64 fingerprint(const QStringList &formats, const QString &firstSupported,
                               const QByteArray &bytes);
    // What a read of content offered in `formats` takes: the first supported format (fingerprinted),
    // and every format read into a snapshot (a picture in its first image format only).
    static QString firstSupportedMimeType(const QStringList &formats);
    static QStringList mimeTypesToRead(const QStringList &formats);
    // The password manager's hint says secret.
    static bool isSecretHint(const QByteArray &hint);

Q_SIGNALS:
    // The clipboard's content changed (its change count is new).
    void changed();
    // Reading off the GUI thread: every change known so far is read (isReading() is false).
    void settled();

private:
    // Reading off the GUI thread: what the reader handed over, in order.
    void takeReads();
    void awaitedTextTimedOut();

    void clipboardDataChanged();
    // Reads formats, the secret hint and (unless secret) the first supported format's bytes.
    void refresh();
    static bool isSecret(const QMimeData &mimeData);

    QClipboard *m_clipboard = nullptr;
    // GUI thread only.
    bool m_dirty = true;
    quint64 m_changeCount = 0;
    QStringList m_formats;
    bool m_secret = false;
    QString m_firstSupported;
    QByteArray m_firstSupportedBytes;
    // A snapshot found the fingerprinted bytes changed and Qt has reported no new owner since.
    bool m_unstableOwnerSeen = false;
    // Counts the changes found by a snapshot; nonzero while the latest one waits for the event loop
    // to report a new owner (m_ownerInDoubt is its number).
    quint64 m_doubts = 0;
    quint64 m_ownerInDoubt = 0;
    // After a found change: hands out nothing until the event loop has had the chance to report it.
    void doubtOwner();

    // Reading off the GUI thread. The reader's thread fills the inbox; the GUI thread empties it.
    std::unique_ptr<TWX11ClipboardReader> m_reader;
    // Each read in it keeps its room among the reader's reads at once, so a busy GUI thread holds
    // no more copies than those.
    struct InboxRead
    {
        std::optional<TWPasteboardSnapshot> snapshot;
        bool more = false;
        std::shared_ptr<void> room;
    };
    std::mutex m_inboxMutex;
    std::condition_variable m_inboxArrived;
    std::deque<InboxRead> m_inbox;
    // GUI thread only.
    TWPasteboardSnapshot m_current;
    bool m_readerBusy = false;
    // This program's own text, put on the clipboard and not yet read back (null when none).
    QString m_awaitedText;
    quint64 m_awaitedTextNumber = 0;
};
