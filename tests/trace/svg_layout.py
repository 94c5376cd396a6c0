# SPDX-License-Identifier: MIT
"""Where the timeline's pieces lie, read from its SVG, and which of them are
drawn over one another.

A text's box is its advance width in DejaVu Sans (the face the SVG names
first; bold where it says so), by its font size, from the lowest to the
highest point of its glyphs, as fontTools reads them from Debian's font
files: the words as rsvg-convert draws them, not an estimate of ours. A
rectangle, circle or mark (a path of class "mark ...", a legend's swatch)
is its outline with half its stroke; any other path is its segments
(their stroke's width not counted: a line in the gap between two boxes
touches neither)."""
import re

from fontTools.ttLib import TTFont

NS = "{http://www.w3.org/2000/svg}"
FACES = {"normal": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
         "bold": "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"}
SLACK = 0.5  # boxes that share less than this, in each direction, do not overlap


class Face:
    def __init__(self, path):
        font = TTFont(path)
        self.em = font["head"].unitsPerEm
        self.cmap = font.getBestCmap()
        self.advance = {name: width for name, (width, _) in font["hmtx"].metrics.items()}
        glyf = font["glyf"]
        self.rise = {}
        for name in font.getGlyphOrder():
            g = glyf[name]
            self.rise[name] = (g.yMin, g.yMax) if hasattr(g, "yMax") and g.numberOfContours else None

    def extent(self, text, size):
        """(width, lowest, highest) of the text at `size` px, y upwards."""
        names = [self.cmap.get(ord(c), ".notdef") for c in text]
        width = sum(self.advance[n] for n in names) * size / self.em
        rises = [self.rise[n] for n in names if self.rise.get(n)]
        low = min((r[0] for r in rises), default=0) * size / self.em
        high = max((r[1] for r in rises), default=0) * size / self.em
        return width, low, high


_faces = {}


def face(weight):
    if weight not in _faces:
        _faces[weight] = Face(FACES[weight])
    return _faces[weight]


class Item:
    """A piece of the picture: `box` (x0, y0, x1, y1), or `segments` for a
    line; `kind` text, rect, mark or line; `what` names it in a report."""

    def __init__(self, kind, what, box=None, segments=None, role="", words=""):
        self.kind, self.what, self.box, self.segments, self.role = kind, what, box, segments or [], role
        self.words = words  # a text's

    def __repr__(self):
        return self.what


def inherited(elem, parents, name, default):
    while elem is not None:
        if elem.get(name) is not None:
            return elem.get(name)
        elem = parents.get(elem)
    return default


def path_points(d):
    """The subpaths of a path's data (M, L, H, V, Z and their relative forms)."""
    tokens = re.findall(r"[MLHVZmlhvz]|-?[0-9]*\.?[0-9]+", d)
    paths, x, y, cmd, i = [], 0.0, 0.0, None, 0
    while i < len(tokens):
        if tokens[i] in "MLHVZmlhvz":
            cmd = tokens[i]
            i += 1
            if cmd in "Zz":
                if paths and paths[-1]:
                    paths[-1].append(paths[-1][0])
                continue
        n = 2 if cmd in "MLml" else 1
        values = [float(v) for v in tokens[i:i + n]]
        i += n
        rel = cmd.islower()
        if cmd in "Mm":
            x, y = (x + values[0], y + values[1]) if rel else values
            paths.append([(x, y)])
            cmd = "l" if rel else "L"  # further pairs are lines
            continue
        if cmd in "Ll":
            x, y = (x + values[0], y + values[1]) if rel else values
        elif cmd in "Hh":
            x = x + values[0] if rel else values[0]
        else:
            y = y + values[0] if rel else values[0]
        paths[-1].append((x, y))
    return paths


def items(root):
    """The picture's pieces, in the order drawn."""
    parents = {child: parent for parent in root.iter() for child in parent}
    out = []
    for e in root.iter():
        tag = e.tag[len(NS):] if e.tag.startswith(NS) else e.tag
        title = (e.findtext(NS + "title") or "").strip()
        if tag == "text":
            text = "".join(e.itertext()).replace(title, "", 1) if title else "".join(e.itertext())
            size = float(inherited(e, parents, "font-size", "12"))
            weight = "bold" if inherited(e, parents, "font-weight", "normal") == "bold" else "normal"
            width, low, high = face(weight).extent(text, size)
            x, y = float(e.get("x")), float(e.get("y"))
            anchor = e.get("text-anchor", "start")
            x0 = x - width / 2 if anchor == "middle" else x - width if anchor == "end" else x
            out.append(Item("text", "text %r" % text, (x0, y - high, x0 + width, y - low), words=text))
        elif tag == "rect":
            if e.get("width", "").endswith("%") or e.get("fill-opacity") == "0":
                continue  # the page, and the control-line commands' invisible slots (their tooltips)
            half = float(e.get("stroke-width", "1")) / 2 if e.get("stroke") else 0
            x, y, w, h = (float(e.get(k)) for k in ("x", "y", "width", "height"))
            role = "cell" if e.get("data-number") else "callout" if e.get("class") == "callout" else ""
            out.append(Item("rect", "%s %s" % (e.get("class") or e.get("data-kind") or "rect", title or
                            e.get("data-kind") or ""), (x - half, y - half, x + w + half, y + h + half), role=role))
        elif tag == "circle":
            cx, cy, r = (float(e.get(k)) for k in ("cx", "cy", "r"))
            out.append(Item("rect", "circle", (cx - r, cy - r, cx + r, cy + r)))
        elif tag == "path":
            cls = e.get("class") or ""
            points = [p for sub in path_points(e.get("d")) for p in sub]
            swatch = parents.get(e) is not None and parents[e].get("class") == "legend"
            if cls.startswith("mark") or swatch:
                half = float(e.get("stroke-width", "1")) / 2 if e.get("stroke") else 0
                xs, ys = [p[0] for p in points], [p[1] for p in points]
                what = "swatch %s" % parents[e].get("data-legend") if swatch else "%s %s" % (cls, title)
                out.append(Item("mark", what, (min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half)))
            else:
                segments = []
                for sub in path_points(e.get("d")):
                    segments += list(zip(sub, sub[1:]))
                out.append(Item("line", "line %s" % (cls or title or e.get("d")[:24]), segments=segments,
                                role="leader" if cls == "leader" else ""))
    return out


def meet(a, b):
    return a[0] < b[2] - SLACK and b[0] < a[2] - SLACK and a[1] < b[3] - SLACK and b[1] < a[3] - SLACK


def inside(a, b):
    """Whether box a lies within box b."""
    return b[0] - SLACK <= a[0] and a[2] <= b[2] + SLACK and b[1] - SLACK <= a[1] and a[3] <= b[3] + SLACK


def crosses(segment, box):
    """Whether a horizontal or vertical segment (or one of another slope,
    by its end points' box) passes through a box."""
    (x0, y0), (x1, y1) = segment
    return meet((min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1)),
                (box[0], box[1], box[2], box[3])) if x0 != x1 and y0 != y1 else \
        (box[0] + SLACK < x0 < box[2] - SLACK and min(y0, y1) < box[3] - SLACK and max(y0, y1) > box[1] + SLACK
         if x0 == x1 else
         box[1] + SLACK < y0 < box[3] - SLACK and min(x0, x1) < box[2] - SLACK and max(x0, x1) > box[0] + SLACK)


def overlaps(pieces):
    """Pairs drawn over one another: texts and marks over anything but a
    box they lie wholly inside (a label in its fold, the words in their
    callout or banner), boxes that cut across one another rather than hold
    one another, a line through a text or a mark, the callout's leader
    through a box it does not start or end at."""
    found = []
    boxes = [p for p in pieces if p.box]
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            if not meet(a.box, b.box):
                continue
            if a.kind in ("text", "mark") and b.kind in ("text", "mark"):
                found.append((a, b))
            elif a.kind == "rect" and b.kind == "rect":
                if not (inside(a.box, b.box) or inside(b.box, a.box)):
                    found.append((a, b))
            else:
                small, big = (a, b) if a.kind != "rect" else (b, a)
                if not inside(small.box, big.box):
                    found.append((a, b))
    def distance(point, box):
        return max(box[0] - point[0], 0, point[0] - box[2]) + max(box[1] - point[1], 0, point[1] - box[3])

    cells = [b for b in boxes if b.role == "cell"]
    for line in (p for p in pieces if p.kind == "line"):
        start = line.segments[0][0] if line.segments else None
        home = min(cells, key=lambda c: distance(start, c.box)) if start and cells else None
        for b in boxes:
            # Lines may cross the bus's steps and the folds (the failure's
            # line, the levels of the lines), never a cell of the map but
            # the one they start at; the callout's leader ends at its box.
            if b.kind == "rect" and b.role != "cell" and (line.role != "leader" or b.role == "callout"):
                continue
            if b is home and distance(start, b.box) <= 2:
                continue
            if any(crosses(s, b.box) for s in line.segments):
                found.append((line, b))
    return found
