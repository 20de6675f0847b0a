#include "webcontent/TWRepairPieces.h"

#include <algorithm>
#include <cstring>
#include <string_view>

std::atomic<qsizetype> TWRepairPieces::spacing{64 * 1024};
std::atomic<qint64> TWRepairPieces::cutsTaken{0};
std::atomic<qint64> TWRepairPieces::bytesHanded{0};

namespace {

// About what tidy allocates for each node of its tree.
constexpr qsizetype kTidyNodeBytes = 104;
// Pages whose nodes would take less than this many times their size go to tidy whole.
constexpr qsizetype kMinNodesTimesPage = 6;

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Blocks a cut may fall before and after.
bool isCutBlock(std::string_view name)
{
    return isOneOf(name, {"div", "p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "blockquote",
                          "table", "section", "article"});
}

// Inline elements that may be open around the blocks at a cut.
bool isOpenInline(std::string_view name)
{
    return isOneOf(name, {"b", "i", "u", "s", "em", "strong", "span", "font", "a", "small", "big",
                          "tt", "code", "sub", "sup", "strike", "cite", "dfn", "kbd", "samp", "var",
                          "abbr", "acronym"});
}

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isNameCharacter(char c)
{
    return c != ' ' && c != '/' && c != '>' && !isSpace(c);
}

struct OpenElement
{
    std::string_view name;
    qsizetype tagAt;
    qsizetype tagEnd;
};

QByteArray endTags(const std::vector<OpenElement> &open)
{
    QByteArray tags;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        tags += "</";
        tags.append(it->name.data(), qsizetype(it->name.size()));
        tags += '>';
    }
    return tags;
}

} // namespace

TWRepairPieces::Plan TWRepairPieces::proposedCuts(const QByteArray &normalised)
{
    const qsizetype step = std::max<qsizetype>(1, spacing.load(std::memory_order_relaxed));
    const qsizetype size = normalised.size();
    if (size < 2 * step)
        return {};
    // The blocks after a cut repaired with the piece before it: at least this much, up to the end of
    // a block of text alone.
    const qsizetype overlap = std::max<qsizetype>(1, std::min<qsizetype>(step / 16, 4096));

    const char *data = normalised.constData();
    const std::string_view page(data, size_t(size));
    std::vector<OpenElement> open;
    // The inline elements tidy holds open right inside the body, to reopen in each block, as tidy
    // keeps them: it does not take in an element of a name it holds already (but fonts), and lets go
    // of the last one it took at any inline end tag, an anchor's too (one the repeated names made it
    // let go of already: its end tag lets go of one more, not of all). Where names
    // repeat, this is not the markup's open elements: after `<b><i><u><em><b></b>` tidy holds b, i
    // and u. A piece opens with what tidy holds at its cut.
    std::vector<OpenElement> tidyHolds;
    std::vector<Cut> cuts;
    qsizetype bodyContentAt = -1;
    qsizetype blockEndAt = -1; // where a block right inside the body last ended
    qsizetype nodes = 0;
    // The block right inside the body being read (its depth on the stack, 0 for none), whether it
    // holds only text so far, and whether some of that is not white space. Such a block shows which
    // inline elements tidy has open around the blocks there: the overlap of a cut ends after one.
    size_t probeDepth = 0;
    bool probeHoldsOnlyText = false;
    bool probeHasText = false;
    qsizetype firstMainAt = -1;
    bool olderDocumentType = false;
    // Where the last tag ended, whether the last cut falls before a rule (below), and whether an
    // element other than the cut blocks and the empty ones has been opened in the body so far.
    qsizetype tagEndAt = -1;
    bool lastCutBeforeRule = false;
    bool holderSeen = false;

    // Whether only inline elements are open inside the body.
    const auto atCutLevel = [&] {
        if (open.size() < 2 || open[0].name != "html" || open[1].name != "body")
            return false;
        return std::all_of(open.begin() + 2, open.end(),
                           [](const OpenElement &element) { return isOpenInline(element.name); });
    };

    for (qsizetype p = 0; p < size;) {
        if (data[p] != '<') {
            const qsizetype end = normalised.indexOf('<', p);
            const qsizetype stop = end < 0 ? size : end;
            ++nodes;
            if (probeDepth != 0 && probeDepth == open.size()) {
                for (qsizetype q = p; q < stop && !probeHasText; ++q)
                    probeHasText = !isSpace(data[q]);
            }
            p = stop;
            continue;
        }
        if (page.substr(size_t(p), 4) == "<!--") {
            const qsizetype end = normalised.indexOf("-->", p + 4);
            // tidy writes comments as they are: one naming the body could be taken for its tags.
            if (end < 0 || page.substr(size_t(p), size_t(end - p)).find("body") != std::string_view::npos)
                return {};
            p = end + 3;
            continue;
        }
        if (page.substr(size_t(p), 2) == "<!") {
            const qsizetype end = normalised.indexOf('>', p);
            if (end < 0)
                return {};
            // Any document type but HTML5's: "<!doctype html>" alone, in any case and spacing.
            QByteArray declaration = normalised.sliced(p, end + 1 - p).toLower();
            declaration.replace(' ', "").replace('\n', "").replace('\r', "").replace('\t', "");
            if (declaration.startsWith("<!doctype") && declaration != "<!doctypehtml>")
                olderDocumentType = true;
            p = end + 1;
            continue;
        }
        const bool isEnd = p + 1 < size && data[p + 1] == '/';
        const qsizetype nameAt = p + (isEnd ? 2 : 1);
        qsizetype nameEnd = nameAt;
        while (nameEnd < size && isNameCharacter(data[nameEnd]))
            ++nameEnd;
        const qsizetype tagEnd = normalised.indexOf('>', nameEnd);
        if (nameEnd == nameAt || tagEnd < 0)
            return {}; // not as the normaliser writes
        const std::string_view name = page.substr(size_t(nameAt), size_t(nameEnd - nameAt));
        const bool afterTag = p == tagEndAt;
        tagEndAt = tagEnd + 1;
        if (isEnd) {
            if (open.empty() || open.back().name != name)
                return {};
            const bool probeEnds = probeDepth == open.size();
            open.pop_back();
            p = tagEnd + 1;
            if (isOpenInline(name) && atCutLevel() && !tidyHolds.empty())
                tidyHolds.pop_back();
            if (isCutBlock(name) && atCutLevel())
                blockEndAt = p;
            if (probeEnds) {
                probeDepth = 0;
                if (probeHoldsOnlyText && probeHasText && !cuts.empty() && cuts.back().overlapEnd == 0 &&
                    p - cuts.back().at >= overlap) {
                    cuts.back().overlapEnd = p;
                    cuts.back().overlapCloses = endTags(open);
                }
            }
            continue;
        }
        ++nodes;
        // tidy moves these from the body into the head, where one piece cannot see another's.
        if (bodyContentAt >= 0 && isOneOf(name, {"title", "style", "meta", "link", "base"}))
            return {};
        // tidy reads the first three as pre; after one that holds a block, it turns every paragraph
        // after it into preformatted text, as far as the page goes, and only a paragraph shows it.
        // After a noframes it puts text right inside the body into paragraphs, which only such text
        // shows; a frameset changes the whole document.
        if (isOneOf(name, {"xmp", "listing", "plaintext", "noframes", "frameset"}))
            return {};
        // tidy keeps the first main and drops the tags of every later one at the body's level,
        // keeping its text; a piece cannot see a main before its cut.
        if (name == "main") {
            if (firstMainAt < 0)
                firstMainAt = p;
            else if (!cuts.empty() && cuts.back().at > firstMainAt)
                return {};
        }
        // Under an older document type tidy gives these a name like their id and an id like their
        // name, unless the page holds an element only HTML5 has, wherever it is: a piece cannot see
        // such an element in another.
        if (olderDocumentType && isOneOf(name, {"a", "map", "iframe", "frame", "applet", "img", "form"})) {
            const std::string_view attributes = page.substr(size_t(nameEnd), size_t(tagEnd - nameEnd));
            for (const std::string_view attribute : {"id=", "name="}) {
                for (size_t at = attributes.find(attribute); at != std::string_view::npos;
                     at = attributes.find(attribute, at + 1)) {
                    if (at > 0 && isSpace(attributes[at - 1]))
                        return {};
                }
            }
        }
        if (probeDepth != 0)
            probeHoldsOnlyText = false;
        const bool startsProbe = isCutBlock(name) && atCutLevel();
        // A page of empty elements (`<br><hr><img>` over and over) has no block of text to show what
        // tidy has open, and no block at all to cut before, yet tidy holds a node for every few bytes
        // of it. A rule with nothing but the body open around it, right after a tag, begins a line of
        // tidy's output whatever came before: a cut may fall before it, and the overlap of such a cut
        // ends before a later one. Only while the page has opened nothing but the cut blocks and
        // empty elements: tidy may still hold an inline element open long after the page closed it
        // (in a pre around a list, say), and without text after the cut nothing would show it.
        const bool isRule = name == "hr" && open.size() == 2 && atCutLevel() && afterTag && !holderSeen;
        if (isRule && lastCutBeforeRule && cuts.back().overlapEnd == 0 && p - cuts.back().at >= overlap) {
            cuts.back().overlapEnd = p;
            cuts.back().overlapCloses = endTags(open);
        }
        // A candidate cut, once the overlap of the last one has ended.
        if ((isRule || (startsProbe && p == blockEndAt)) && (cuts.empty() || cuts.back().overlapEnd != 0)) {
            // Every piece is handed to tidy behind the page's start: the pieces are at least four
            // times as long, so that the start repeated costs little.
            if (p - (cuts.empty() ? 0 : cuts.back().at) >= std::max(step, 4 * bodyContentAt)) {
                Cut cut;
                cut.at = p;
                for (const OpenElement &held : tidyHolds)
                    cut.opens.append(data + held.tagAt, held.tagEnd - held.tagAt);
                cut.closes = endTags(open);
                cuts.push_back(std::move(cut));
                lastCutBeforeRule = isRule;
            }
        }
        p = tagEnd + 1;
        if (data[tagEnd - 1] == '/')
            continue; // written self-closed
        if (isOpenInline(name) && atCutLevel() &&
            (name == "font" || std::none_of(tidyHolds.begin(), tidyHolds.end(),
                                            [&](const OpenElement &held) { return held.name == name; })))
            tidyHolds.push_back({name, nameAt - 1, p});
        open.push_back({name, nameAt - 1, p});
        if (bodyContentAt >= 0 && !isCutBlock(name))
            holderSeen = true;
        if (startsProbe) {
            probeDepth = open.size();
            probeHoldsOnlyText = true;
            probeHasText = false;
        }
        if (name == "body" && open.size() == 2 && open[0].name == "html" && bodyContentAt < 0)
            bodyContentAt = p;
        if (name == "script" || name == "style") {
            // Its text holds no tag: the first end tag of its name ends it.
            const QByteArray endTag = "</" + QByteArray(name.data(), qsizetype(name.size())) + '>';
            const qsizetype end = normalised.indexOf(endTag, p);
            if (end < 0)
                return {};
            p = end;
        }
    }
    if (!cuts.empty() && cuts.back().overlapEnd == 0)
        cuts.pop_back();
    if (!open.empty() || bodyContentAt < 0 || nodes * kTidyNodeBytes < kMinNodesTimesPage * size)
        return {};
    return {bodyContentAt, std::move(cuts)};
}

bool TWRepairPieces::splitOutput(const QByteArray &output, QByteArrayView *head, QByteArrayView *body,
                                 QByteArrayView *tail)
{
    const qsizetype bodyTag = output.indexOf("\n<body");
    if (bodyTag < 0)
        return false;
    const qsizetype contentAt = output.indexOf('\n', bodyTag + 1) + 1;
    const qsizetype tailAt = output.lastIndexOf("\n</body>") + 1;
    if (contentAt <= 0 || tailAt < contentAt)
        return false;
    *head = QByteArrayView(output).first(contentAt);
    *body = QByteArrayView(output).sliced(contentAt, tailAt - contentAt);
    *tail = QByteArrayView(output).sliced(tailAt);
    return true;
}
