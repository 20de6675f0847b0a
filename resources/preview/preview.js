// The session page's own script: editing, arranging and highlighting of the clips, and the calls the
// native view makes. Everything the view asks for is a function of `viewController` or
// `viewHighlighter`; commands reach the page as events on the small `$` bus. The native side learns of
// every change through `Tarnwick.contentChanged()`, when the view installed that object.
(function () {
    'use strict';

    // Taken before any clip's markup is in the page. An element with a name (or an id) shadows the
    // document's own members of that name: `<img name="createElement">` makes document.createElement
    // the image, `name="body"` makes document.body the image. Clip markup keeps `name` only where a
    // note keeps it (anchors, pictures, maps) and loses every id, and the script reaches the document
    // only through what it took here.
    var doc = document;
    var documentMethods = Document.prototype;
    function documentMethod(name) {
        return documentMethods[name].bind(doc);
    }
    var createElement = documentMethod('createElement');
    var createTreeWalker = documentMethod('createTreeWalker');
    var queryDocument = documentMethod('querySelectorAll');
    var execCommand = documentMethod('execCommand');
    var queryCommandEnabled = documentMethod('queryCommandEnabled');
    var listen = documentMethod('addEventListener');
    var activeElementOf = Object.getOwnPropertyDescriptor(documentMethods, 'activeElement').get;
    function activeElement() {
        return activeElementOf.call(doc);
    }
    var body = doc.body;
    var rootElement = doc.documentElement;
    // The window's own members, which no element's name shadows.
    var scrollPageBy = window.scrollBy.bind(window);
    function pageHeight() {
        return window.innerHeight;
    }
    var clipsContainer = doc.getElementById('clips') || body;
    // Attribute access that a form's named controls (`<input name="getAttribute">`) cannot shadow.
    var elementMethods = Element.prototype;
    function attributeNamesOf(element) {
        return elementMethods.getAttributeNames.call(element);
    }
    function attributeOf(element, name) {
        return elementMethods.getAttribute.call(element, name);
    }
    function removeAttributeOf(element, name) {
        elementMethods.removeAttribute.call(element, name);
    }
    // A clip keeps its markup in `data-content` until it has been put into the page: until then it
    // has no content to read, and it must never be taken for emptied by the user.
    function isFilled(clip) {
        return !clip.hasAttribute('data-content');
    }

    // Counts the user's changes to the clips (typing, formatting, arranging, highlighting), so that
    // the view saves only a page that was changed.
    var edits = 0;

    var HIGHLIGHT_CLASS = 'tw-highlight';
    var NAMED_ELEMENTS = {a: true, img: true, map: true};
    var HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

    // The event bus: `$.event.on(name, handler)` and `$.event.trigger(name, [arguments])`.
    var handlers = {};
    var bus = {
        event: {
            on: function (name, handler) {
                (handlers[name] = handlers[name] || []).push(handler);
            },
            trigger: function (name, args) {
                var list = handlers[name] || [];
                var params = Array.isArray(args) ? args : (args === undefined ? [] : [args]);
                for (var i = 0; i < list.length; i++)
                    list[i].apply(null, params);
            }
        }
    };
    window.$ = bus;

    function notifyChange() {
        edits++;
        var bridge = window.Tarnwick;
        if (bridge && typeof bridge.contentChanged === 'function')
            bridge.contentChanged();
    }

    function clipsRoot() {
        return clipsContainer;
    }

    // Only the page's own clip elements: clipped markup may well use a "clip" class of its own.
    function clipElements() {
        return Array.prototype.filter.call(clipsRoot().children, function (element) {
            return element.tagName === 'DIV' && element.classList.contains('clip');
        });
    }

    // Keys are compared as data, never put into a selector.
    function clipWithKey(key) {
        var clips = clipElements();
        for (var i = 0; i < clips.length; i++) {
            if (clips[i].getAttribute('data-uuid') === String(key))
                return clips[i];
        }
        return null;
    }

    // Each clip's markup arrives as text in an attribute and is parsed on its own, inert, so that a
    // fragment left open (or closed once too often, or opening a textarea) stays inside its clip, and
    // nothing of it loads or runs before it has been cleaned.
    function fillClip(clip) {
        try {
            var holder = createElement('template');
            holder.innerHTML = clip.getAttribute('data-content') || '';
            stripActiveContent(holder.content);
            clip.appendChild(holder.content);
            clip.removeAttribute('data-content');
            splitIntoPieces(clip);
        } catch (e) {
            // The others are still shown; reading this one throws, so a save never drops it as emptied.
            console.error('clip ' + clip.getAttribute('data-uuid') + ' not shown: ' + e);
        }
    }

    function filledClipWithKey(key) {
        var clip = clipWithKey(key);
        if (clip && !isFilled(clip))
            throw new Error('clip ' + key + ' was never shown');
        return clip;
    }

    // Whatever a clip brought along that could run code is removed before anyone edits or saves it.
    // The page's security policy already keeps it from running; this keeps it out of the saved note.
    function stripActiveContent(root) {
        var dead = root.querySelectorAll('script, iframe, frame, frameset, object, embed, applet, base, meta, link');
        for (var i = 0; i < dead.length; i++)
            dead[i].parentNode.removeChild(dead[i]);
        var all = root.querySelectorAll('*');
        for (var j = 0; j < all.length; j++) {
            var element = all[j];
            var names = attributeNamesOf(element);
            for (var k = 0; k < names.length; k++) {
                var name = names[k].toLowerCase();
                // An id would shadow the page's own members and a note has none; a name is kept
                // where a note keeps it (the script took what a name could shadow before this).
                // The page's own markers never come from a clip.
                if (name.indexOf('on') === 0 || name === 'id' || name === PIECE_MARK ||
                    (name === 'name' && !NAMED_ELEMENTS.hasOwnProperty(element.localName))) {
                    removeAttributeOf(element, names[k]);
                    continue;
                }
                if (name === 'href' || name === 'src' || name === 'action' || name === 'formaction' ||
                    name === 'xlink:href' || name === 'data' || name === 'srcset') {
                    var value = attributeOf(element, names[k]).replace(/[\u0000-\u0020]/g, '').toLowerCase();
                    if (value.indexOf('javascript:') === 0 || value.indexOf('vbscript:') === 0)
                        removeAttributeOf(element, names[k]);
                }
            }
        }
    }

    // ---- large clips --------------------------------------------------------------------------

    // The engine's editing works on the whole editable element at every key (it reads all of its text
    // for the input method): in a clip of megabytes each key took seconds. A large clip is therefore
    // edited in pieces of some thousands of characters, each editable on its own; the clip's markup is
    // cut only after a line break, where a piece's end draws as the break did, or after a text clip's
    // line, and the pieces never reach what the view reads.
    var PIECE_MARK = 'data-tw-piece';
    var PIECE_LENGTH = 16384;
    var piecesOf = new WeakMap();

    function isPieced(clip) {
        return piecesOf.has(clip);
    }

    function pieces(clip) {
        return piecesOf.get(clip) || [];
    }

    // Cutting after a line break keeps the drawing (and the text) the same only when text or a line
    // break follows it.
    function continuesTheLine(node) {
        return node.nodeType === 3 || (node.nodeType === 1 && (node.localName === 'br' || node.localName === 'a'));
    }

    // A text clip's lines are blocks of their own with a line break between them: a piece may end
    // after a line, the break then starting the next piece and drawing the blank line it drew.
    function endsAPiece(node, next) {
        if (!next || node.nodeType !== 1)
            return false;
        if (node.localName === 'br')
            return continuesTheLine(next);
        return node.localName === 'div' && next.nodeType === 1 && next.localName === 'br';
    }

    function splitIntoPieces(clip) {
        if (clip.textContent.length <= 2 * PIECE_LENGTH)
            return;
        // The element that holds the lines: the clip's markup may wrap them in elements of its own.
        var holder = clip;
        for (;;) {
            var elements = holder.children;
            var onlyChild = elements.length === 1 ? elements[0] : null;
            if (!onlyChild || Array.prototype.some.call(holder.childNodes, function (node) {
                    return node !== onlyChild && (node.nodeType !== 3 || node.data.trim() !== '');
                }))
                break;
            holder = onlyChild;
        }
        var nodes = Array.prototype.slice.call(holder.childNodes);
        var made = [];
        var piece = null;
        var length = 0;
        for (var i = 0; i < nodes.length; i++) {
            var node = nodes[i];
            if (!piece) {
                piece = createElement('div');
                piece.setAttribute(PIECE_MARK, '');
                made.push(piece);
                length = 0;
            }
            piece.appendChild(node);
            length += node.textContent.length;
            if (length >= PIECE_LENGTH && endsAPiece(node, nodes[i + 1]))
                piece = null;
        }
        if (made.length < 2) {
            // No place to cut: the clip stays as it came.
            made.forEach(function (single) {
                while (single.firstChild)
                    holder.appendChild(single.firstChild);
            });
            return;
        }
        made.forEach(function (each) {
            holder.appendChild(each);
        });
        piecesOf.set(clip, made);
    }

    // The clip's markup as it came, without the pieces.
    function joinedCopy(clip) {
        var copy = clip.cloneNode(true);
        if (isPieced(clip))
            joinPieces(copy);
        return copy;
    }

    function joinPieces(root) {
        var marked = root.querySelectorAll('[' + PIECE_MARK + ']');
        for (var i = 0; i < marked.length; i++) {
            var piece = marked[i];
            while (piece.firstChild)
                piece.parentNode.insertBefore(piece.firstChild, piece);
            piece.parentNode.removeChild(piece);
        }
    }

    // A piece ends after a line break, which its text ends with too: the pieces' texts in a row are
    // the clip's.
    function textOf(clip) {
        if (!isPieced(clip))
            return clip.innerText;
        return pieces(clip).map(function (piece) {
            return piece.innerText;
        }).join('');
    }

    // ---- editing ------------------------------------------------------------------------------

    var editable = true;
    var arranging = false;

    function applyEditingState() {
        var clips = clipElements();
        for (var i = 0; i < clips.length; i++) {
            var clip = clips[i];
            var canEdit = editable && !arranging;
            // Arranging, each clip is a Tab stop of its own, moved by Alt+Up and Alt+Down.
            if (arranging) {
                clip.setAttribute('draggable', 'true');
                clip.setAttribute('tabindex', '0');
            } else {
                clip.removeAttribute('draggable');
                clip.removeAttribute('tabindex');
            }
            if (isPieced(clip)) {
                clip.setAttribute('contenteditable', 'false');
                pieces(clip).forEach(function (piece) {
                    piece.setAttribute('contenteditable', canEdit ? 'true' : 'false');
                });
            } else {
                clip.setAttribute('contenteditable', canEdit ? 'true' : 'false');
            }
        }
        body.classList.toggle('arranging', arranging);
        body.classList.toggle('editable', editable && !arranging);
    }

    var dragged = null;

    function clipOfEvent(event) {
        var node = event.target;
        while (node && node !== body) {
            if (node.nodeType === 1 && node.parentNode === clipsRoot() && node.classList.contains('clip'))
                return node;
            node = node.parentNode;
        }
        return null;
    }

    listen('dragstart', function (event) {
        if (!arranging)
            return;
        dragged = clipOfEvent(event);
        if (!dragged)
            return;
        dragged.classList.add('dragging');
        event.dataTransfer.effectAllowed = 'move';
        event.dataTransfer.setData('text/plain', dragged.getAttribute('data-uuid') || '');
    });
    // Dragging near the top or bottom edge scrolls the page, faster the nearer, for as long as the
    // pointer stays there: a clip can be moved past clips taller than the window.
    var EDGE = 48;
    var edgeSpeed = 0;
    var edgeTimer = null;
    function stopEdgeScroll() {
        edgeSpeed = 0;
        if (edgeTimer !== null)
            clearInterval(edgeTimer);
        edgeTimer = null;
    }
    function followEdge(clientY) {
        var height = pageHeight();
        if (clientY < EDGE)
            edgeSpeed = -Math.ceil((EDGE - Math.max(clientY, 0)) / 3);
        else if (clientY > height - EDGE)
            edgeSpeed = Math.ceil((clientY - (height - EDGE)) / 3);
        else
            edgeSpeed = 0;
        if (edgeSpeed === 0) {
            stopEdgeScroll();
        } else if (edgeTimer === null) {
            edgeTimer = setInterval(function () {
                if (!arranging || !dragged || edgeSpeed === 0)
                    stopEdgeScroll();
                else
                    scrollPageBy(0, edgeSpeed);
            }, 16);
        }
    }

    listen('dragover', function (event) {
        if (arranging && dragged) {
            event.preventDefault();
            followEdge(event.clientY);
        }
    });
    listen('drop', function (event) {
        if (!arranging || !dragged)
            return;
        event.preventDefault();
        var target = clipOfEvent(event);
        if (target && target !== dragged) {
            var box = target.getBoundingClientRect();
            var after = event.clientY > box.top + box.height / 2;
            target.parentNode.insertBefore(dragged, after ? target.nextSibling : target);
            notifyChange();
        }
    });
    listen('dragend', function () {
        stopEdgeScroll();
        if (dragged)
            dragged.classList.remove('dragging');
        dragged = null;
    });

    // The keyboard's arranging: Alt+Up and Alt+Down move the focused clip past its neighbour; it
    // keeps the focus and stays in view.
    listen('keydown', function (event) {
        if (!arranging || !event.altKey || event.ctrlKey || event.metaKey ||
            (event.key !== 'ArrowUp' && event.key !== 'ArrowDown'))
            return;
        var clip = activeElement();
        if (!clip || clip.parentNode !== clipsRoot() || !clip.classList.contains('clip'))
            return;
        event.preventDefault();
        var clips = clipElements();
        var at = clips.indexOf(clip);
        var up = event.key === 'ArrowUp';
        if (up ? at <= 0 : at >= clips.length - 1)
            return;
        clip.parentNode.insertBefore(clip, up ? clips[at - 1] : clips[at + 1].nextSibling);
        clip.focus();
        clip.scrollIntoView({block: 'nearest'});
        notifyChange();
    });

    // Links only ever navigate by the user's choice outside the editor; a click inside the page never does.
    listen('click', function (event) {
        var node = event.target;
        while (node && node !== body) {
            if (node.nodeType === 1 && node.tagName === 'A') {
                event.preventDefault();
                return;
            }
            node = node.parentNode;
        }
    });

    listen('input', notifyChange);

    var commands = {bold: 'bold', italic: 'italic', strikeThrough: 'strikeThrough', undo: 'undo', redo: 'redo'};
    bus.event.on('formatting', function (name) {
        if (!Object.prototype.hasOwnProperty.call(commands, name))
            return;
        if (!editable || arranging)
            return;
        execCommand(commands[name], false, null);
        notifyChange();
    });

    // ---- highlights ---------------------------------------------------------------------------

    var colors = {highlightColor: '#fff200', highlightTextColor: '#000000'};

    function applyColors() {
        var style = rootElement.style;
        style.setProperty('--tw-highlight-color', colors.highlightColor);
        style.setProperty('--tw-highlight-text-color', colors.highlightTextColor);
    }

    function textNodesOf(root) {
        var nodes = [];
        var walker = createTreeWalker(root, NodeFilter.SHOW_TEXT, null);
        for (var node = walker.nextNode(); node; node = walker.nextNode())
            nodes.push(node);
        return nodes;
    }

    function highlightSpanOf(node) {
        for (var current = node; current && current !== body; current = current.parentNode) {
            if (current.nodeType === 1 && current.classList.contains(HIGHLIGHT_CLASS))
                return current;
        }
        return null;
    }

    function unwrap(element) {
        var parent = element.parentNode;
        while (element.firstChild)
            parent.insertBefore(element.firstChild, element);
        parent.removeChild(element);
        parent.normalize();
    }

    function wrapText(node, start, end) {
        if (start >= end)
            return;
        if (end < node.data.length)
            node.splitText(end);
        var target = start > 0 ? node.splitText(start) : node;
        if (highlightSpanOf(target))
            return;
        var span = createElement('span');
        span.className = HIGHLIGHT_CLASS;
        target.parentNode.insertBefore(span, target);
        span.appendChild(target);
    }

    // Highlights the selection, or removes the highlights it touches.
    function toggleSelection() {
        var selection = window.getSelection();
        if (!selection || selection.rangeCount === 0 || selection.isCollapsed)
            return;
        var range = selection.getRangeAt(0);
        var nodes = textNodesOf(clipsRoot()).filter(function (node) {
            return range.intersectsNode(node);
        });
        var touched = [];
        nodes.forEach(function (node) {
            var span = highlightSpanOf(node);
            if (span && touched.indexOf(span) < 0)
                touched.push(span);
        });
        if (touched.length > 0) {
            touched.forEach(unwrap);
        } else {
            nodes.forEach(function (node) {
                var start = node === range.startContainer ? range.startOffset : 0;
                var end = node === range.endContainer ? range.endOffset : node.data.length;
                wrapText(node, start, end);
            });
        }
        selection.removeAllRanges();
        notifyChange();
    }
    bus.event.on('highlight-toggle', toggleSelection);

    // Highlights as text offsets within each clip, so they survive a new rendering of the same content.
    function exportHighlights() {
        var result = [];
        clipElements().forEach(function (clip) {
            var offset = 0;
            var open = null;
            textNodesOf(clip).forEach(function (node) {
                var inside = highlightSpanOf(node) !== null;
                if (inside && !open)
                    open = {clip: clip.getAttribute('data-uuid') || '', start: offset};
                if (!inside && open) {
                    open.end = offset;
                    result.push(open);
                    open = null;
                }
                offset += node.data.length;
            });
            if (open) {
                open.end = offset;
                result.push(open);
            }
        });
        return JSON.stringify({version: 1, highlights: result});
    }

    function highlightRange(clip, start, end) {
        var offset = 0;
        textNodesOf(clip).forEach(function (node) {
            var length = node.data.length;
            var from = Math.max(start, offset);
            var to = Math.min(end, offset + length);
            offset += length;
            if (from < to)
                wrapText(node, from - (offset - length), to - (offset - length));
        });
    }

    // Text that is not an export of ours restores nothing and changes nothing.
    function importHighlights(text) {
        if (typeof text !== 'string' || text === '')
            return false;
        var data;
        try {
            data = JSON.parse(text);
        } catch (e) {
            console.warn('highlights not restored: ' + e);
            return false;
        }
        if (!data || !Array.isArray(data.highlights))
            return false;
        data.highlights.forEach(function (item) {
            if (!item || typeof item.start !== 'number' || typeof item.end !== 'number')
                return;
            var clip = clipWithKey(item.clip);
            if (clip)
                highlightRange(clip, item.start, item.end);
        });
        return true;
    }

    // The note keeps the highlights as ordinary inline styles once the page is sent.
    function flattenHighlights() {
        var spans = Array.prototype.slice.call(queryDocument('span.' + HIGHLIGHT_CLASS));
        spans.forEach(function (span) {
            span.classList.remove(HIGHLIGHT_CLASS);
            if (span.classList.length === 0)
                span.removeAttribute('class');
            span.style.backgroundColor = colors.highlightColor;
            span.style.color = colors.highlightTextColor;
        });
    }

    // ---- what the view calls ------------------------------------------------------------------

    // The note body: the clips' markup without the editor's own attributes.
    function content() {
        // A note without a clip that was never shown would lose it.
        clipElements().forEach(function (clip) {
            if (!isFilled(clip))
                throw new Error('clip ' + clip.getAttribute('data-uuid') + ' was never shown');
        });
        var copy = clipsRoot().cloneNode(true);
        joinPieces(copy);
        var clips = copy.querySelectorAll('div.clip');
        for (var i = 0; i < clips.length; i++) {
            ['contenteditable', 'draggable', 'tabindex', 'id', 'data-uuid', 'data-kind'].forEach(function (name) {
                clips[i].removeAttribute(name);
            });
            clips[i].classList.remove('dragging');
        }
        return copy.innerHTML;
    }

    window.viewController = {
        content: content,
        clipObjectIds: function () {
            return clipElements().map(function (clip) {
                return clip.getAttribute('data-uuid') || '';
            });
        },
        contentOfClip: function (key) {
            var clip = filledClipWithKey(key);
            return clip ? joinedCopy(clip).innerHTML : '';
        },
        contentTextOfClip: function (key) {
            var clip = filledClipWithKey(key);
            return clip ? textOf(clip) : '';
        },
        setArrangeMode: function (enabled) {
            arranging = enabled === true;
            if (arranging && activeElement())
                activeElement().blur();
            applyEditingState();
        },
        // The wheel's turns while a clip is dragged, which the drag keeps from the page. With no drag
        // under way the page has the wheel itself, and a second scroll would double it.
        scrollPageBy: function (pixels) {
            if (arranging && dragged && typeof pixels === 'number' && isFinite(pixels))
                scrollPageBy(0, pixels);
        },
        setEditable: function (enabled) {
            editable = enabled === true;
            if (!editable && activeElement())
                activeElement().blur();
            applyEditingState();
        },
        isEditable: function () {
            return editable && !arranging;
        },
        // How many changes the user made to this page.
        edits: function () {
            return edits;
        },
        canUndo: function () {
            return queryCommandEnabled('undo');
        },
        canRedo: function () {
            return queryCommandEnabled('redo');
        }
    };

    window.viewHighlighter = {
        flattenHighlights: flattenHighlights,
        export: exportHighlights,
        import: importHighlights,
        setHighlightColor: function (options) {
            if (!options)
                return;
            if (HEX_COLOR.test(options.highlightColor))
                colors.highlightColor = options.highlightColor;
            if (HEX_COLOR.test(options.highlightTextColor))
                colors.highlightTextColor = options.highlightTextColor;
            applyColors();
        }
    };

    clipElements().forEach(fillClip);
    applyColors();
    applyEditingState();
    importHighlights(body.getAttribute('data-highlight') || '');

    // From here on every change to the clips counts, whatever made it (typing, a command, a drop, a
    // paste); the page's own editing switches do not.
    new MutationObserver(function (records) {
        for (var i = 0; i < records.length; i++) {
            var name = records[i].attributeName;
            if (records[i].type !== 'attributes' ||
                (name !== 'contenteditable' && name !== 'draggable' && name !== 'tabindex' &&
                 name !== 'class')) {
                edits++;
                return;
            }
        }
    }).observe(clipsContainer, {childList: true, subtree: true, characterData: true, attributes: true});
})();
