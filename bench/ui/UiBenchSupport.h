// What the two list benches share: a cell with one plain-text title, and timing by the median.
#pragma once

#include "Views/TWCollectionViewCell.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <vector>

namespace uibench {

class Cell : public TWCollectionViewCell
{
public:
    explicit Cell(const QRect &frame) : TWCollectionViewCell(frame), title(new QLabel(contentView()))
    {
        title->setTextFormat(Qt::PlainText);
        auto *layout = new QVBoxLayout(contentView());
        layout->addWidget(title);
    }
    QLabel *title;
};

template <class Body> double millisecondsOf(Body body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace uibench
