#include "TWImageFilter.h"

#include "TWExtractionDocument.h"

#include "webcontent/TWLinkValidator.h"

#include <QHash>
#include <QSet>

#include <chrono>
#include <limits>
#include <vector>

namespace {

const QString kImageQuery = QStringLiteral("//img");

// The integer at the start of an attribute text, as "300", " 300px" or "+300" give it: leading white
// space, an optional sign, then digits; 0 when there is no number.
qint64 leadingInteger(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        negative = text.at(i++) == QLatin1Char('-');
    qint64 value = 0;
    constexpr qint64 limit = std::numeric_limits<qint32>::max();
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i)
        value = std::min(limit, value * 10 + (text.at(i).unicode() - '0'));
    return negative ? -value : value;
}

bool isProbeable(const QUrl &address)
{
    const QString scheme = address.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

TWImageFilter::TWImageFilter(const QUrl &url) : m_url(url) {}

bool TWImageFilter::shouldAcceptImageWithSize(const QSizeF &size) const
{
    return size.width() >= double(m_minimumImageWidth) && size.height() >= double(m_minimumImageHeight);
}

bool TWImageFilter::process(TWExtractionDocument &document, platform::Error *error)
{
    const TWXMLNode &article = document.article();
    if (article.isNull())
        return fail(error, kErrorDomain, QStringLiteral("article is NULL"));

    struct Image
    {
        QUrl address; // invalid when the source does not parse
        QSizeF size;  // as the markup declares it
        int probe;    // index into the probes, kNoProbe, or kOverBudget
    };
    constexpr int kNoProbe = -1;
    constexpr int kOverBudget = -2;

    // First the images to judge, in document order, each source once (a repeated source is judged
    // by its first image, so it is never probed twice), and the addresses to probe.
    QList<Image> images;
    QSet<QString> seenSources;
    QList<QUrl> probeAddresses;
    QHash<QString, int> probeByAddress;
    for (const TWXMLNode &element : article.queryWithXPath(kImageQuery)) {
        const QString source = element.attribute(QStringLiteral("src"));
        if (source.isNull() || seenSources.contains(source))
            continue;
        seenSources.insert(source);
        // A source is taken as written: one that needs repair (spaces, stray "%") is no address.
        const QUrl relative = TWLinkValidator::strictUrl(source);
        Image image{QUrl(), QSizeF(), kNoProbe};
        if (relative.isValid())
            image.address = m_url.isEmpty() ? relative : m_url.resolved(relative);
        image.size = QSizeF(double(leadingInteger(element.attribute(QStringLiteral("width")))),
                            double(leadingInteger(element.attribute(QStringLiteral("height")))));
        if (image.address.isValid() && isProbeable(image.address) &&
            (image.size.width() == 0 || image.size.height() == 0)) {
            const QString key = image.address.toString(QUrl::FullyEncoded);
            image.probe = probeByAddress.value(key, kOverBudget);
            if (image.probe == kOverBudget && probeAddresses.size() < m_maximumProbeCount) {
                image.probe = int(probeAddresses.size());
                probeByAddress.insert(key, image.probe);
                probeAddresses.append(image.address);
            }
        }
        images.append(image);
    }

    // All probes start at once; they run on the probes' shared queue while this thread waits, until
    // the budget's time is up at the latest. A probe unfinished by then counts as of unknown size,
    // also one still waiting for its turn behind other extractions' probes.
    const auto deadline = std::chrono::steady_clock::now() + m_probeTimeBudget;
    std::vector<std::unique_ptr<TWFastImage>> probes;
    probes.reserve(size_t(probeAddresses.size()));
    for (const QUrl &address : probeAddresses)
        probes.push_back(std::make_unique<TWFastImage>(address, m_probeLimits));

    QStringList accepted;
    QSet<QString> acceptedSet;
    for (const Image &image : images) {
        QSizeF size = image.size;
        if (image.probe >= 0) {
            const auto &operation = probes[size_t(image.probe)]->operation();
            size = operation->waitUntilFinished(deadline) ? operation->size() : QSizeF(0, 0);
        } else if (image.probe == kOverBudget) {
            size = QSizeF(0, 0);
        }
        if (!image.address.isValid() || !shouldAcceptImageWithSize(size))
            continue;
        const QString text = image.address.toString(QUrl::FullyEncoded);
        if (!acceptedSet.contains(text)) {
            acceptedSet.insert(text);
            accepted.append(text);
        }
    }
    // Those still running hang up; those still waiting end at once when their turn comes.
    for (const auto &probe : probes) {
        if (!probe->operation()->isFinished())
            probe->operation()->cancel();
    }
    document.setImages(accepted);
    return !accepted.isEmpty();
}
