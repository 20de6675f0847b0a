// Collects the addresses of the article's images that are large enough. Where the markup does not
// give an image's size, a remote http or https image is probed for it (TWFastImage): within a budget
// per extraction (at most 30 probes and 15 s in all), started together and judged in document order,
// so a page full of images can hold an extraction up only that long.
#pragma once

#include "webcontent/Extraction/TWExtractionFilter.h"

#include "webcontent/TWFastImage.h"

#include <QSizeF>
#include <QUrl>

#include <chrono>

class TWImageFilter : public TWExtractionFilter
{
public:
    static inline const QString kErrorDomain = QStringLiteral("TWImageFilter");

    explicit TWImageFilter(const QUrl &url = QUrl());

    // Base for relative image addresses.
    const QUrl &url() const { return m_url; }
    void setUrl(const QUrl &url) { m_url = url; }
    quint64 minimumImageWidth() const { return m_minimumImageWidth; }
    void setMinimumImageWidth(quint64 width) { m_minimumImageWidth = width; }
    quint64 minimumImageHeight() const { return m_minimumImageHeight; }
    void setMinimumImageHeight(quint64 height) { m_minimumImageHeight = height; }

    // The probe budget of one run: images beyond the first maximumProbeCount addresses that need a
    // probe, and probes unfinished when the time is up, count as of unknown (zero) size.
    int maximumProbeCount() const { return m_maximumProbeCount; }
    void setMaximumProbeCount(int count) { m_maximumProbeCount = count; }
    std::chrono::milliseconds probeTimeBudget() const { return m_probeTimeBudget; }
    void setProbeTimeBudget(std::chrono::milliseconds budget) { m_probeTimeBudget = budget; }
    // The limits of each probe (tests shorten them).
    const TWFastImageLimits &probeLimits() const { return m_probeLimits; }
    void setProbeLimits(const TWFastImageLimits &limits) { m_probeLimits = limits; }

    bool shouldAcceptImageWithSize(const QSizeF &size) const;

    // Fails with "article is NULL" without article; answers whether any image was accepted. The
    // article is not changed.
    bool process(TWExtractionDocument &document, platform::Error *error) override;

private:
    QUrl m_url;
    quint64 m_minimumImageWidth = 130;
    quint64 m_minimumImageHeight = 80;
    int m_maximumProbeCount = 30;
    std::chrono::milliseconds m_probeTimeBudget{15000};
    TWFastImageLimits m_probeLimits;
};
