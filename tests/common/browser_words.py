#!/usr/bin/env python3
"""The words a browser shows for each page of a JSON list read from standard input.

Answers a JSON list of strings: the shown words of each page, one space apart. The tree is built as
a browser builds it (html5lib); text of head, script, style, template and select is not shown, and
a block boundary separates words as a browser lays them out on lines of their own.
"""
import json
import sys

import html5lib

# A select shows one of its options in a closed box, as a control rather than as text: its words are
# left out (an option or optgroup outside a select is text like any other).
HIDDEN = {"head", "title", "script", "style", "template", "select"}
INLINE = {"a", "abbr", "b", "bdi", "bdo", "big", "cite", "code", "data", "del", "dfn", "em", "font",
          "i", "ins", "kbd", "label", "mark", "nobr", "q", "s", "samp", "small", "span", "strike",
          "strong", "sub", "sup", "time", "tt", "u", "var", "wbr"}


def local(tag):
    return tag.rsplit("}", 1)[-1].lower() if isinstance(tag, str) else ""


def words(page):
    tree = html5lib.parse(page, treebuilder="etree", namespaceHTMLElements=False)
    pieces = []

    def walk(element):
        name = local(element.tag)
        if name in HIDDEN:
            pass
        elif isinstance(element.tag, str):
            block = name not in INLINE
            if block:
                pieces.append(" ")
            if element.text:
                pieces.append(element.text)
            for child in element:
                walk(child)
            if block:
                pieces.append(" ")
        if element.tail:
            pieces.append(element.tail)

    walk(tree)
    return " ".join("".join(pieces).split())


def main():
    # A page may nest some thousands of elements deep, and the walk recurses once per level.
    sys.setrecursionlimit(20000)
    pages = json.load(sys.stdin)
    json.dump([words(page) for page in pages], sys.stdout)


if __name__ == "__main__":
    main()
