#include "Helpers/TWPasteboard.h"

#include "Helpers/TWX11ClipboardReader.h"
#include "platform/Logging.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <chrono>

namespace {

using namespace std::chrono_literals;

// How long a text this program put on the clipboard may take to be read back before checks that
// wait for it go on without it.
constexpr auto kOwnTextReadBack = 3000ms;
// How long the first read may hold up the layer's making.
constexpr auto kFirstRead = 2000ms;

const QString kUriList = QStringLiteral("text/uri-list");
const QString kHtml = QStringLiteral("text/html");
const QString kUtf8Text = QStringLiteral("text/plain;charset=utf-8");
const QString kPlainText = QStringLiteral("text/plain");
// Firefox names the page an HTML copy came from here (UTF-16 or UTF-8, address first).
const QString kMozillaSourceUrl = QStringLiteral("text/x-moz-url-priv");
// Chromium names it here (UTF-8, the address alone), as Debian 12's Chromium 156 does on X.
const QString kChromiumSourceUrl = QStringLiteral("chromium/x-source-url");

// Read into a snapshot besides the supported types: they say where a copy came from.
const QStringList &extraMimeTypes()
{
    static const QStringList types{kMozillaSourceUrl, kChromiumSourceUrl};
    return types;
}

// Some Chromium versions put the header of the Windows clipboard's HTML format before the page:
// "Version:0.9", "StartHTML:...", "SourceURL:<address>" lines, then the markup. The page starts at the
// first line that is not such a header; the source address is the "SourceURL:" line's. A page's own
// script can write such a header into what it lets the user copy, so it is believed for a page on the
// web only, never for a file (which would have the page's local pictures read).
QByteArray htmlWithoutSourceHeader(const QByteArray &data, QByteArray *sourceUrl)
{
    if (!data.startsWith("Version:"))
        return data;
    static const QRegularExpression headerLine(QStringLiteral(R"(\A[A-Za-z]+:[^\r\n<]*\z)"));
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            end = data.size();
        const QByteArray line = data.mid(start, end - start).trimmed();
        if (!headerLine.match(QString::fromLatin1(line)).hasMatch())
            break;
        if (line.startsWith("SourceURL:"))
            *sourceUrl = line.mid(int(qstrlen("SourceURL:"))).trimmed();
        start = end + 1;
    }
    return data.mid(start);
}

QString decodeSourceUrl(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    QString text;
    // UTF-16 text has a zero byte in every other place for an ASCII address.
    if (bytes.size() >= 2 && (bytes.at(1) == '\0' || bytes.startsWith("\xff\xfe"))) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        text = decoder(bytes.startsWith("\xff\xfe") ? bytes.mid(2) : bytes);
    } else {
        text = QString::fromUtf8(bytes);
    }
    text = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    text.remove(QChar(0));
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.isRelative() ? url.toString(QUrl::FullyEncoded) : QString();
}

// "text/html;charset=utf-16" -> "utf-16"; null for other formats.
QString htmlCharsetOfFormat(const QString &format)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^text/html\s*;.*\bcharset\s*=\s*"?([A-Za-z0-9_.:\-]+))"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(format);
    return match.hasMatch() ? match.captured(1) : QString();
}

bool isWebAddress(const QUrl &url)
{
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace

// ---- TWPasteboardItem

TWPasteboardItem::TWPasteboardItem(QStringList formats, QHash<QString, QByteArray> data)
    : m_formats(std::move(formats)), m_data(std::move(data))
{
}

QByteArray TWPasteboardItem::dataForPasteboardType(const QString &pasteboardType) const
{
    const QString mimeType = TWPasteboard::mimeTypeForPasteboardType(pasteboardType);
    return mimeType.isNull() ? QByteArray() : m_data.value(mimeType);
}

bool TWPasteboardItem::hasPasteboardType(const QString &pasteboardType) const
{
    const QString mimeType = TWPasteboard::mimeTypeForPasteboardType(pasteboardType);
    return !mimeType.isNull() && m_data.contains(mimeType);
}

QString TWPasteboardItem::string() const
{
    for (const QString &type : {kUtf8Text, kPlainText}) {
        const auto found = m_data.constFind(type);
        if (found != m_data.constEnd())
            return QString::fromUtf8(*found);
    }
    return {};
}

QString TWPasteboardItem::stringPrefix(qsizetype maxBytes) const
{
    for (const QString &type : {kUtf8Text, kPlainText}) {
        const auto found = m_data.constFind(type);
        if (found == m_data.constEnd())
            continue;
        // Stateful: an incomplete sequence at the cut waits for bytes that never come. A leading byte
        // order mark is dropped, as string() drops it.
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(QByteArrayView(*found).first(std::min(maxBytes, found->size())));
        if (text.isNull())
            text = QLatin1String("");
        return text;
    }
    return {};
}

QUrl TWPasteboardItem::url() const
{
    const QByteArray list = m_data.value(kUriList);
    for (const QByteArray &line : list.split('\n')) {
        const QByteArray entry = line.trimmed();
        // Comment lines start with '#'.
        if (entry.isEmpty() || entry.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(entry, QUrl::StrictMode);
        // Copied files are addresses too, but not of pages the pipeline can clip.
        if (isWebAddress(url))
            return url;
    }
    return {};
}

QString TWPasteboardItem::firstImageType() const
{
    for (const QString &type : TWPasteboard::imagePasteboardTypes()) {
        if (hasPasteboardType(type))
            return type;
    }
    return {};
}

qint64 TWPasteboardItem::byteCount() const
{
    qint64 count = 0;
    for (const QByteArray &bytes : m_data)
        count += bytes.size();
    return count;
}

// ---- TWPasteboardSnapshot

TWPasteboardSnapshot::TWPasteboardSnapshot(QList<TWPasteboardItem> items, quint64 changeCount, bool secret)
    : m_items(std::move(items)), m_changeCount(changeCount), m_secret(secret)
{
}

TWPasteboardSnapshot TWPasteboardSnapshot::withData(const QList<QPair<QString, QByteArray>> &data,
                                                    quint64 changeCount)
{
    QStringList formats;
    QHash<QString, QByteArray> bytes;
    for (const auto &[mimeType, value] : data) {
        formats.append(mimeType);
        bytes.insert(mimeType, value);
    }
    return TWPasteboardSnapshot({TWPasteboardItem(formats, bytes)}, changeCount);
}

QString TWPasteboardSnapshot::string() const
{
    for (const TWPasteboardItem &item : m_items) {
        const QString text = item.string();
        if (!text.isNull())
            return text;
    }
    return {};
}

QString TWPasteboardSnapshot::stringPrefix(qsizetype maxBytes) const
{
    for (const TWPasteboardItem &item : m_items) {
        const QString text = item.stringPrefix(maxBytes);
        if (!text.isNull())
            return text;
    }
    return {};
}

bool TWPasteboardSnapshot::isStringLongerThan(qsizetype maxBytes) const
{
    for (const TWPasteboardItem &item : m_items) {
        for (const QString &type : {kUtf8Text, kPlainText}) {
            if (item.hasMimeType(type))
                return item.dataForMimeType(type).size() > maxBytes;
        }
    }
    return false;
}

QStringList TWPasteboardSnapshot::strings() const
{
    QStringList texts;
    for (const TWPasteboardItem &item : m_items) {
        const QString text = item.string();
        if (!text.isNull())
            texts.append(text);
    }
    return texts;
}

QUrl TWPasteboardSnapshot::url() const
{
    for (const TWPasteboardItem &item : m_items) {
        const QUrl url = item.url();
        if (!url.isEmpty())
            return url;
    }
    return {};
}

bool TWPasteboardSnapshot::hasImages() const
{
    return !itemsWithPasteboardTypes(TWPasteboard::imagePasteboardTypes()).isEmpty();
}

QList<TWPasteboardItem>
TWPasteboardSnapshot::itemsWithPasteboardTypes(const QStringList &pasteboardTypes) const
{
    QList<TWPasteboardItem> found;
    for (const TWPasteboardItem &item : m_items) {
        for (const QString &type : pasteboardTypes) {
            if (item.hasPasteboardType(type)) {
                found.append(item);
                break;
            }
        }
    }
    return found;
}

std::optional<TWPasteboardWebArchive> TWPasteboardSnapshot::webArchive() const
{
    for (const TWPasteboardItem &item : m_items) {
        if (!item.hasMimeType(kHtml))
            continue;
        TWPasteboardWebArchive archive;
        QByteArray headerSource;
        archive.data = htmlWithoutSourceHeader(item.dataForMimeType(kHtml), &headerSource);
        archive.url = decodeSourceUrl(item.dataForMimeType(kMozillaSourceUrl));
        if (archive.url.isEmpty())
            archive.url = decodeSourceUrl(item.dataForMimeType(kChromiumSourceUrl));
        if (archive.url.isEmpty()) {
            const QString fromHeader = decodeSourceUrl(headerSource);
            if (isWebAddress(QUrl(fromHeader)))
                archive.url = fromHeader;
        }
        archive.mimeType = kHtml;
        // A program that says which charset its HTML is in offers the type with that parameter too.
        for (const QString &format : item.formats()) {
            const QString charset = htmlCharsetOfFormat(format);
            if (!charset.isEmpty()) {
                archive.textEncodingName = charset;
                break;
            }
        }
        return archive;
    }
    return std::nullopt;
}

QString TWPasteboardSnapshot::summary() const
{
    if (m_secret)
        return QStringLiteral("secret");
    QStringList parts;
    for (const TWPasteboardItem &item : m_items) {
        for (const QString &type : TWPasteboard::supportedMimeTypes()) {
            if (item.hasMimeType(type))
                parts.append(QStringLiteral("%1 %2 B").arg(type).arg(item.dataForMimeType(type).size()));
        }
    }
    return parts.isEmpty() ? QStringLiteral("nothing supported") : parts.join(QStringLiteral(", "));
}

// ---- TWPasteboard

TWPasteboard *TWPasteboard::generalPasteboard()
{
    static TWPasteboard *pasteboard = [] {
        Q_ASSERT(QThread::currentThread() == qGuiApp->thread());
        return new TWPasteboard(Reading::Automatic, qGuiApp);
    }();
    return pasteboard;
}

TWPasteboard::TWPasteboard(Reading reading, QObject *parent)
    : QObject(parent), m_clipboard(QGuiApplication::clipboard())
{
    if (reading == Reading::Automatic && QGuiApplication::platformName() == QLatin1String("xcb")) {
        m_reader = TWX11ClipboardReader::start(qgetenv("DISPLAY"), [this](TWX11ClipboardReader::Read read) {
            {
                const std::lock_guard lock(m_inboxMutex);
                m_inbox.push_back({std::move(read.snapshot), read.more, std::move(read.room)});
            }
            m_inboxArrived.notify_all();
            QMetaObject::invokeMethod(this, &TWPasteboard::takeReads, Qt::QueuedConnection);
        });
        if (!m_reader)
            TW_LOG_WARN(QStringLiteral("no X connection of its own for the clipboard: read through Qt"));
    }
    if (m_reader) {
        m_readerBusy = true;
        // Nothing here answers the reader while this thread waits, so not when this program owns the
        // clipboard; the content then arrives through the event loop.
        if (!m_clipboard->ownsClipboard()) {
            std::unique_lock lock(m_inboxMutex);
            m_inboxArrived.wait_for(lock, kFirstRead, [this] {
                return std::any_of(m_inbox.cbegin(), m_inbox.cend(),
                                   [](const InboxRead &read) { return !read.more; });
            });
        }
        takeReads();
        return;
    }
    connect(m_clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        // The primary selection changes with every selection of text anywhere; it is never a copy.
        if (mode == QClipboard::Clipboard)
            clipboardDataChanged();
    });
}

TWPasteboard::~TWPasteboard()
{
    // Before the inbox it fills goes.
    m_reader.reset();
}

void TWPasteboard::takeReads()
{
    std::deque<InboxRead> reads;
    {
        const std::lock_guard lock(m_inboxMutex);
        reads.swap(m_inbox);
    }
    for (auto &[snapshot, more, room] : reads) {
        const bool busy = isReading();
        m_readerBusy = more;
        if (snapshot) {
            const bool isNew = snapshot->changeCount() != m_current.changeCount();
            m_current = std::move(*snapshot);
            if (!m_awaitedText.isNull() && !m_current.isStringLongerThan(m_awaitedText.size() * 3) &&
                m_current.string() == m_awaitedText)
                m_awaitedText = QString();
            // One report for each new content, in the order read: each is its own change.
            if (isNew)
                emit changed();
        }
        // Taken: the reader may read one more copy in its place.
        room.reset();
        if (busy && !isReading())
            emit settled();
    }
}

void TWPasteboard::awaitedTextTimedOut()
{
    if (m_awaitedText.isNull())
        return;
    TW_LOG_WARN(QStringLiteral("the text put on the clipboard was not read back in time"));
    m_awaitedText = QString();
    if (!isReading())
        emit settled();
}

QString TWPasteboard::mimeTypeForPasteboardType(const QString &pasteboardType)
{
    static const QHash<QString, QString> types{
        {TWPasteboardTypePNG, QStringLiteral("image/png")},
        {TWPasteboardTypeJPEG, QStringLiteral("image/jpeg")},
        {TWPasteboardTypeTIFF, QStringLiteral("image/tiff")},
        {TWPasteboardTypeGIF, QStringLiteral("image/gif")},
        {TWPasteboardTypeURL, kUriList},
        {TWPasteboardTypeHTML, kHtml},
        {TWPasteboardTypeUTF8PlainText, kUtf8Text},
        {TWPasteboardTypePlainText, kPlainText},
    };
    return types.value(pasteboardType);
}

const QStringList &TWPasteboard::supportedMimeTypes()
{
    static const QStringList types{QStringLiteral("image/png"),
                                   QStringLiteral("image/jpeg"),
                                   QStringLiteral("image/tiff"),
                                   QStringLiteral("image/gif"),
                                   kUriList,
                                   kHtml,
                                   kUtf8Text,
                                   kPlainText};
    return types;
}

const QStringList &TWPasteboard::imagePasteboardTypes()
{
    static const QStringList types{TWPasteboardTypePNG, TWPasteboardTypeJPEG, TWPasteboardTypeTIFF,
                                   TWPasteboardTypeGIF};
    return types;
}

void TWPasteboard::clipboardDataChanged()
{
    m_dirty = true;
    m_unstableOwnerSeen = false;
    m_ownerInDoubt = 0;
    emit changed();
}

void TWPasteboard::doubtOwner()
{
    m_unstableOwnerSeen = true;
    m_ownerInDoubt = ++m_doubts;
    // Qt's format list stays the old owner's until the event loop handles the owner change (already
    // queued by then: the change reached X before the read that showed it). Reading again before then
    // would give that list with the new owner's bytes, which agree with each other, and a change
    // count that Qt's report would repeat (a new owner with the same formats would pass as handled).
    // So the count stays the old owner's until Qt reports, or, two turns of the event loop on (the
    // second after Qt's own events of the first), the owner is taken as one that answers differently
    // each time and its content is read again.
    const quint64 doubt = m_ownerInDoubt;
    QMetaObject::invokeMethod(
        this,
        [this, doubt] {
            QMetaObject::invokeMethod(
                this,
                [this, doubt] {
                    if (m_ownerInDoubt != doubt)
                        return;
                    m_ownerInDoubt = 0;
                    m_dirty = true;
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

bool TWPasteboard::isSecret(const QMimeData &mimeData)
{
    return mimeData.hasFormat(TWPasteboardPasswordManagerHintFormat) &&
           isSecretHint(mimeData.data(TWPasteboardPasswordManagerHintFormat));
}

bool TWPasteboard::isSecretHint(const QByteArray &hint)
{
    return hint.trimmed() == "secret";
}

QString TWPasteboard::firstSupportedMimeType(const QStringList &formats)
{
    for (const QString &type : supportedMimeTypes()) {
        if (formats.contains(type))
            return type;
    }
    return {};
}

QStringList TWPasteboard::mimeTypesToRead(const QStringList &formats)
{
    QStringList read;
    bool imageRead = false;
    for (const QStringList *types : {&supportedMimeTypes(), &extraMimeTypes()}) {
        for (const QString &type : *types) {
            if (!formats.contains(type))
                continue;
            // A picture is clipped in the first image format offered; every other encoding of it the
            // owner makes on request can be as large again (an uncompressed TIFF many times so).
            const bool image = type.startsWith(QLatin1String("image/"));
            if (image && imageRead)
                continue;
            imageRead = imageRead || image;
            read.append(type);
        }
    }
    return read;
}

quint64 TWPasteboard::fingerprint(const QStringList &formats, const QString &firstSupported,
                                  const QByteArray &bytes)
{
    if (formats.isEmpty())
        return 0;
    // The order a program lists its formats in says nothing about what it copied; a clipboard
    // manager taking over a copy may list them in another.
    QStringList sorted = formats;
    sorted.sort();
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (const QString &format : std::as_const(sorted)) {
        hash.addData(format.toUtf8());
        hash.addData(QByteArrayView("\n", 1));
    }
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(firstSupported.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(bytes);
    const quint64 value = qFromLittleEndian<quint64>(hash.result().constData());
    // 0 stands for the empty clipboard (and a fresh install's stored count).
    return value == 0 ? 1 : value;
}

void TWPasteboard::refresh()
{
    m_dirty = false;
    m_formats.clear();
    m_secret = false;
    m_firstSupported.clear();
    m_firstSupportedBytes.clear();
    const QMimeData *mimeData = m_clipboard->mimeData(QClipboard::Clipboard);
    if (mimeData) {
        m_formats = mimeData->formats();
        m_secret = isSecret(*mimeData);
        if (!m_secret) {
            m_firstSupported = firstSupportedMimeType(m_formats);
            if (!m_firstSupported.isEmpty())
                m_firstSupportedBytes = mimeData->data(m_firstSupported);
        }
    }
    m_changeCount = fingerprint(m_formats, m_firstSupported, m_firstSupportedBytes);
}

quint64 TWPasteboard::changeCount()
{
    if (m_reader)
        return m_current.changeCount();
    if (m_dirty)
        refresh();
    return m_changeCount;
}

TWPasteboardSnapshot TWPasteboard::snapshot()
{
    if (m_reader)
        return m_current;
    if (m_dirty)
        refresh();
    if (m_secret)
        return TWPasteboardSnapshot({}, m_changeCount, true);
    if (m_formats.isEmpty() || m_ownerInDoubt)
        return TWPasteboardSnapshot({}, m_changeCount);
    const QMimeData *mimeData = m_clipboard->mimeData(QClipboard::Clipboard);
    if (!mimeData)
        return TWPasteboardSnapshot({}, m_changeCount);
    QHash<QString, QByteArray> data;
    for (const QString &type : mimeTypesToRead(m_formats)) {
        if (type != m_firstSupported)
            data.insert(type, mimeData->data(type));
    }
    // Qt keeps the format list it read until the event loop handles an owner change, while every read
    // asks the current owner: another program taking the clipboard since the fingerprint was made
    // would give the old owner's formats with the new owner's bytes. Reading the fingerprinted format
    // last tells: if it changed, nothing is handed out and the change is taken once Qt has seen the
    // new owner. An owner that answers differently each time it is asked would never pass, so a second
    // difference with no owner change reported between the two is taken as that owner's content.
    if (!m_firstSupported.isEmpty()) {
        const QByteArray firstSupportedBytes = mimeData->data(m_firstSupported);
        if (firstSupportedBytes != m_firstSupportedBytes && !m_unstableOwnerSeen) {
            doubtOwner();
            return TWPasteboardSnapshot({}, m_changeCount);
        }
        // Equal bytes: the copy already held is handed out, so a large image is not held twice.
        data.insert(m_firstSupported, firstSupportedBytes == m_firstSupportedBytes ? m_firstSupportedBytes
                                                                                   : firstSupportedBytes);
    }
    return TWPasteboardSnapshot({TWPasteboardItem(m_formats, data)}, m_changeCount);
}

void TWPasteboard::setString(const QString &text)
{
    m_clipboard->setText(text, QClipboard::Clipboard);
    if (m_reader) {
        // Read back like any copy; checks asked for meanwhile wait for it (isReading()).
        m_awaitedText = text.isNull() ? QLatin1String("") : text;
        const quint64 number = ++m_awaitedTextNumber;
        QTimer::singleShot(kOwnTextReadBack, this, [this, number] {
            if (number == m_awaitedTextNumber)
                awaitedTextTimedOut();
        });
        return;
    }
    // Qt reports our own change later through the event loop; the count is stale from now on.
    m_dirty = true;
}
