// Helpers for the document, node and query tests.
#pragma once

#include "platform/Error.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <initializer_list>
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

// `elements` random elements named e1, e2, ... nested up to `depth` after `front`, with one of the
// `fillers` now and then between them, then `back`; `attributes` writes the rest of each start tag.
template <typename Attributes>
QString randomNesting(std::mt19937 &random, int elements, int depth, QString front,
                      std::initializer_list<const char *> tags, std::initializer_list<const char *> fillers,
                      Attributes attributes, const QString &back)
{
    QString page = std::move(front);
    QStringList open;
    for (int n = 0; n < elements;) {
        const unsigned roll = random() % 12;
        if (!open.isEmpty() && (roll < 3 || open.size() >= depth)) {
            page += QStringLiteral("</%1>").arg(open.takeLast());
        } else if (roll >= 3 && roll - 3 < fillers.size()) {
            page += QString::fromUtf8(fillers.begin()[roll - 3]);
        } else {
            const QString tag = QString::fromUtf8(tags.begin()[random() % tags.size()]);
            page += QStringLiteral("<%1 n=\"e%2\"").arg(tag).arg(++n) + attributes() + u'>';
            open << tag;
        }
    }
    while (!open.isEmpty())
        page += QStringLiteral("</%1>").arg(open.takeLast());
    return page + back;
}

// A page of random elements, text, comments and entities, nested up to `depth`; every element is
// named, and some carry an id, a class or a lang.
inline QString randomHTML(std::mt19937 &random, int elements, int depth)
{
    const char *classes[] = {"", "odd", "even", "odd even", " odd  "};
    return randomNesting(
        random, elements, depth,
        random() % 2 ? QStringLiteral("<!DOCTYPE html><html><body>") : QStringLiteral("<html><body>"),
        {"div", "p", "span", "section", "em", "a", "li"}, {"t&amp;<!-- c -->", "&nbsp;u"},
        [&] {
            return QStringLiteral(" class=\"%1\"%2%3")
                .arg(QString::fromUtf8(classes[random() % std::size(classes)]))
                .arg(random() % 4 == 0 ? QStringLiteral(" id=\"i\"") : QString())
                .arg(random() % 5 == 0 ? QStringLiteral(" lang=\"en\"") : QString());
        },
        QStringLiteral("</body></html>"));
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
