// A generated news page of a given size, the same on every run: head with styles and scripts, a large
// menu, the article, related cards, a long comment thread, sidebars and footer, in the proportions of
// real pages. Shared by the benchmarks that take pages apart (extraction, address clips).
#pragma once

#include <QString>

#include <iterator>

namespace benchsupport {

// Deterministic filler text, so every run measures the same pages.
class Words
{
public:
    // Builds 8 to 21 words (8 plus `next() % 14`), joined by a space or, when a draw is divisible
    // by 9, by a comma and a space. It ends with a period. Each call draws from the shared state
    // several times, so the order of calls fixes the text.
    QString sentence()
    {
        static const char *const words[] = {
            "council", "harbour", "service", "passengers", "morning", "report", "said",
            "would",   "which",   "their",   "station",    "the",     "a",      "of",
            "to",      "and",     "in",      "was",        "for",     "on",     "with",
            "from",    "new",     "year",    "officials",  "agreed",  "route",  "plan",
            "cost",    "town",    "week",    "people",     "local",   "after",  "before"};
        // The count is at least 8, so `text` is never empty when its first character is uppercased
        // below.
        const int count = 8 + int(next() % 14);
        QString text;
        for (int i = 0; i < count; ++i) {
            if (i)
                text += next() % 9 == 0 ? QStringLiteral(", ") : QStringLiteral(" ");
            // The index is a draw modulo the table's 35 entries.
            text += QLatin1String(words[next() % std::size(words)]);
        }
        text[0] = text[0].toUpper();
        return text + QLatin1Char('.');
    }
    QString paragraph(int sentences)
    {
        QString text;
        for (int i = 0; i < sentences; ++i)
            text += (i ? QStringLiteral(" ") : QString()) + sentence();
        return text;
    }
    // A linear congruential step, wrapping modulo 2^32 through unsigned overflow. The comma
    // operator stores the new state and then returns its top 24 bits. Example: from 12345 the
    // state becomes 87628868, and the call returns 87628868 >> 8 = 342300.
    quint32 next() { return m_state = m_state * 1664525u + 1013904223u, m_state >> 8; }

private:
    // Every `Words` starts from the same seed, so a page of a given size comes out identical on
    // each run.
    quint32 m_state = 12345;
};

// A news page of about `size` bytes: head with styles and scripts, a large menu, the article, related
// cards, a long comment thread, sidebars and footer, in the proportions of real pages.
inline QString generatedPage(qsizetype size)
{
    // A single generator feeds every part in the order below; moving any call changes all later
    // text.
    Words words;
    // The menu always has 10 sections of 15 links, whatever `size` is asked for.
    QString menu = QStringLiteral("<nav class=\"mega-menu\"><ul>");
    for (int section = 0; section < 10; ++section) {
        menu += QStringLiteral("<li class=\"menu-section\"><a href=\"/s%1\">Section %1</a><ul>").arg(section);
        for (int link = 0; link < 15; ++link)
            menu += QStringLiteral("<li><a href=\"/s%1/t%2\">Topic %2 of section %1</a></li>")
                        .arg(section)
                        .arg(link);
        menu += QStringLiteral("</ul></li>");
    }
    menu += QStringLiteral("</ul></nav>");

    QString article =
        QStringLiteral("<article class=\"story\"><header><h1>%1</h1><p class=\"byline\">By A. Reporter"
                       "</p></header><figure><img src=\"/img/lead.jpg\" width=\"1200\" height=\"675\">"
                       "<figcaption>%2</figcaption></figure><div class=\"story-body\">")
            .arg(words.sentence(), words.sentence());
    // There are 16 paragraphs, with an `h2` before paragraphs 6 and 11 and the related aside
    // before paragraph 8. Each paragraph holds two sentences, a link, a sentence for its text,
    // then one or two more sentences.
    for (int i = 0; i < 16; ++i) {
        if (i == 6 || i == 11)
            article += QStringLiteral("<h2>%1</h2>").arg(words.sentence());
        if (i == 8)
            article +=
                QStringLiteral("<aside class=\"related\"><h4>Related</h4><ul><li><a href=\"/r1\">%1</a></li>"
                               "<li><a href=\"/r2\">%2</a></li></ul></aside>")
                    .arg(words.sentence(), words.sentence());
        article += QStringLiteral("<p>%1 <a href=\"/link%2\">%3</a> %4</p>")
                       .arg(words.paragraph(2))
                       .arg(i)
                       .arg(words.sentence(), words.paragraph(1 + int(words.next() % 2)));
    }
    article += QStringLiteral("</div></article>");

    // The head holds the title, 20 meta tags and a style block of 60 identical rules.
    QString head = QStringLiteral("<head><meta charset=\"utf-8\"><title>%1 | The Bench Gazette</title>")
                       .arg(words.sentence());
    for (int i = 0; i < 20; ++i)
        head += QStringLiteral("<meta property=\"og:tag%1\" content=\"%2\">").arg(i).arg(words.sentence());
    head += QStringLiteral("<style>") +
            QStringLiteral(".c%1{margin:0 auto;padding:4px 8px;color:#333}").repeated(60) +
            QStringLiteral("</style>");

    QString rest;
    QString state = QStringLiteral("<script>window.__STATE__={\"items\":[");
    int comment = 0;
    // Comments are added until the four parts reach `size` in UTF-16 units, which matches UTF-8
    // bytes here because all the text is ASCII. The last round overshoots, and the frame and
    // `</head>` are not counted, so the page ends up slightly larger than `size`. If the fixed
    // parts already reach `size`, no comments are added.
    while (head.size() + menu.size() + article.size() + rest.size() + state.size() < size) {
        rest += QStringLiteral("<div class=\"comment\" id=\"c%1\"><p class=\"author\">reader%1</p><p>%2</p>"
                               "<a href=\"#reply%1\">Reply</a></div>")
                    .arg(comment)
                    .arg(words.paragraph(1 + comment % 3));
        // A card follows comments 0, 4, 8 and so on, and a state entry follows the even ones.
        if (comment % 4 == 0)
            rest += QStringLiteral(
                        "<div class=\"card\"><a href=\"/story/%1\"><img src=\"/img/%1.jpg\" width=\"320\" "
                        "height=\"180\"><span>%2</span></a></div>")
                        .arg(comment)
                        .arg(words.sentence());
        if (comment % 2 == 0)
            state += QStringLiteral("{\"id\":%1,\"title\":\"%2\"},").arg(comment).arg(words.sentence());
        ++comment;
    }
    // The closing `{}` follows the trailing comma of the last entry, and it also stands alone when
    // no entries were added.
    state += QStringLiteral("{}]};</script>");
    // The head goes into the document head, the menu into the site header, and the article and
    // comments into `main`. The sidebar and footer come next, and the state script goes last in
    // the body.
    return QStringLiteral(
               "<!DOCTYPE html><html>%1<body><header class=\"site-header\">%2</header><main>%3"
               "<section id=\"comments\" class=\"comments\">%4</section></main><aside class=\"sidebar\">"
               "<h3>Most read</h3><ol><li><a href=\"/m1\">One</a></li><li><a href=\"/m2\">Two</a></li></ol>"
               "</aside><footer class=\"site-footer\"><p>Copyright</p></footer>%5</body></html>")
        .arg(head + QStringLiteral("</head>"), menu, article, rest, state);
}

} // namespace benchsupport
