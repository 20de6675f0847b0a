// Helpers for the document, node and query tests.
#pragma once

#include "platform/Error.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <utility>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Runs `call` and checks that it throws the exception of that name and reason.
template <typename Call> void expectException(Call &&call, const QString &name, const QString &reason)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << name.toStdString() << ": " << reason.toStdString();
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), name);
        EXPECT_EQ(e.reason(), reason);
    }
}

namespace csstest {

// A page of random elements, text, comments and entities, nested up to `depth`; every element is
// named, and some carry an id, a class or a lang.
inline QString randomHTML(std::mt19937 &random, int elements, int depth)
{
    const char *tags[] = {"div", "p", "span", "section", "em", "a", "li"};
    const char *classes[] = {"", "odd", "even", "odd even", " odd  "};
    QString page =
        random() % 2 ? QStringLiteral("<!DOCTYPE html><html><body>") : QStringLiteral("<html><body>");
    QStringList open;
    for (int n = 0; n < elements;) {
        const unsigned roll = random() % 12;
        if (!open.isEmpty() && (roll < 3 || open.size() >= depth)) {
            page += QStringLiteral("</%1>").arg(open.takeLast());
        } else if (roll == 3) {
            page += QStringLiteral("t&amp;<!-- c -->");
        } else if (roll == 4) {
            page += QStringLiteral("&nbsp;u");
        } else {
            const QString tag = QString::fromUtf8(tags[random() % std::size(tags)]);
            page += QStringLiteral("<%1 n=\"e%2\" class=\"%3\"%4%5>")
                        .arg(tag)
                        .arg(++n)
                        .arg(QString::fromUtf8(classes[random() % std::size(classes)]))
                        .arg(random() % 4 == 0 ? QStringLiteral(" id=\"i\"") : QString())
                        .arg(random() % 5 == 0 ? QStringLiteral(" lang=\"en\"") : QString());
            open << tag;
        }
    }
    while (!open.isEmpty())
        page += QStringLiteral("</%1>").arg(open.takeLast());
    return page + QStringLiteral("</body></html>");
}

struct SlashCase
{
    QString selector;
    QString slashForm;
};

// A random chain of `length` compounds joined by descendant (written with two spaces) and child
// combinators: the selector and the same selector written with "//" and "/" steps.
inline SlashCase randomChain(std::mt19937 &random, int length)
{
    const char *classTest = "[contains(concat(' ', normalize-space(@class), ' '), ' odd ')]";
    const std::pair<QString, QString> compounds[] = {
        {QStringLiteral("div"), QStringLiteral("div")},
        {QStringLiteral("p"), QStringLiteral("p")},
        {QStringLiteral("span"), QStringLiteral("span")},
        {QStringLiteral("*"), QStringLiteral("*")},
        {QStringLiteral(".odd"), QStringLiteral("*") + QString::fromUtf8(classTest)},
        {QStringLiteral("div.odd"), QStringLiteral("div") + QString::fromUtf8(classTest)},
        {QStringLiteral("#i"), QStringLiteral("*[@id='i']")},
        {QStringLiteral("[lang=en]"), QStringLiteral("*[@lang='en']")},
        {QStringLiteral("section[class]"), QStringLiteral("section[@class]")},
        {QStringLiteral("li"), QStringLiteral("li")},
        {QStringLiteral("r"), QStringLiteral("r")},
    };
    SlashCase chain;
    for (int i = 0; i < length; ++i) {
        const auto &compound = compounds[random() % std::size(compounds)];
        const bool child = i > 0 && random() % 3 == 0;
        chain.selector += (i == 0  ? QString()
                           : child ? QStringLiteral(" > ")
                                   : QStringLiteral("  ")) +
                          compound.first;
        chain.slashForm +=
            (child ? QStringLiteral("/") : QStringLiteral(".//").mid(i == 0 ? 0 : 1)) + compound.second;
    }
    return chain;
}

} // namespace csstest
