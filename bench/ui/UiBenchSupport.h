// What the two list benches share: their application, a cell with one plain-text title, and timing by
// the median.
#pragma once

#include "Views/TWAnimation.h"
#include "Views/TWCollectionViewCell.h"

#include <QApplication>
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

// The list benches' application: drawn offscreen unless QT_QPA_PLATFORM names a platform, with
// animations off so that every change lands at once.
class BenchApplication : public QApplication
{
public:
    BenchApplication(int &argc, char **argv) : QApplication(offscreenUnlessNamed(argc), argv)
    {
        TWAnimation::setEnabled(false);
    }

private:
    // Called before QApplication is made, which reads the variable.
    static int &offscreenUnlessNamed(int &argc)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace uibench
