#!/usr/bin/python3
"""Compares our MuPDF extraction with MuPDF's Python binding (Debian's python3-fitz).

  parity_check.py make OUT.pdf          writes a PDF drawn by fitz itself (kerning, spacing,
                                        rise, colours, rotated text and pages, a crop box, squeezed glyphs) for the C++ side
  parity_check.py make-short OUT.pdf    writes a PDF in embedded subset TrueType fonts whose ascender
                                        minus descender is below 1 (built from DejaVu Sans with
                                        fontTools); exit status 3 when the fonts as embedded do not
                                        have such metrics
  parity_check.py compare PDF DUMP.json compares the dump of our extraction with fitz's
                                        get_text("dict"/"words"/"blocks"), search_for and widgets

Exit status: 0 equal, 1 different (differences on standard output), 77 fitz is missing.
Run with /usr/bin/python3: Debian's modules are not on other interpreters' paths.
"""

import json
import os
import sys

try:
    import fitz
except ImportError:
    print("python3-fitz is not installed")
    sys.exit(77)

TOLERANCE = 0.01


class Differences:
    def __init__(self):
        self.items = []

    def add(self, where, what):
        self.items.append(f"{where}: {what}")

    def rect(self, where, ours, theirs):
        if len(ours) != 4 or any(abs(a - b) > TOLERANCE for a, b in zip(ours, theirs)):
            self.add(where, f"box {ours} != fitz {list(theirs)}")

    def equal(self, where, ours, theirs):
        if ours != theirs:
            self.add(where, f"{ours!r} != fitz {theirs!r}")


def compare_page_text(diff, n, ours, page):
    theirs = page.get_text("dict")["blocks"]
    diff.equal(f"page {n} block count", len(ours), len(theirs))
    for b, (ob, tb) in enumerate(zip(ours, theirs)):
        where = f"page {n} block {b}"
        diff.equal(where + " type", ob["type"], tb["type"])
        diff.rect(where, ob["bbox"], tb["bbox"])
        tlines = tb.get("lines", [])
        diff.equal(where + " line count", len(ob["lines"]), len(tlines))
        for l, (ol, tl) in enumerate(zip(ob["lines"], tlines)):
            diff.rect(f"{where} line {l}", ol["bbox"], tl["bbox"])
            diff.equal(f"{where} line {l} spans", ol["spans"], [s["text"] for s in tl["spans"]])


def compare_words(diff, n, ours, page):
    theirs = page.get_text("words")
    diff.equal(f"page {n} word count", len(ours), len(theirs))
    for w, (ow, tw) in enumerate(zip(ours, theirs)):
        where = f"page {n} word {w}"
        diff.rect(where, ow[:4], tw[:4])
        diff.equal(where, ow[4:], list(tw[4:]))


def compare_blocks(diff, n, ours, page):
    theirs = page.get_text("blocks")
    diff.equal(f"page {n} block list length", len(ours), len(theirs))
    for b, (ob, tb) in enumerate(zip(ours, theirs)):
        where = f"page {n} block list entry {b}"
        diff.rect(where, ob[:4], tb[:4])
        diff.equal(where, ob[4:], list(tb[4:]))


def compare_searches(diff, n, ours, page):
    for search in ours:
        theirs = page.search_for(search["needle"])
        where = f"page {n} search {search['needle']!r}"
        diff.equal(where + " hits", len(search["rects"]), len(theirs))
        for r, (orect, trect) in enumerate(zip(search["rects"], theirs)):
            diff.rect(f"{where} hit {r}", orect, trect)


def compare_widgets(diff, ours, doc):
    """Every widget's field_name must be one of our fields, each name listed once; our value is
    the first value that a widget of that name shows (fields of one name share one record), and
    our pages are the pages that hold a widget of that name."""
    fields = {}
    for name, record in ours:
        if name in fields:
            diff.add("form fields", f"{name!r} listed twice")
        fields[name] = record
    seen = {}
    for page in doc:
        widgets = list(page.widgets())  # kept alive while iterating (binding quirk)
        for widget in widgets:
            entry = seen.setdefault(widget.field_name, {"value": "", "pages": []})
            if not entry["value"] and widget.field_value:
                entry["value"] = widget.field_value
            if page.number not in entry["pages"]:
                entry["pages"].append(page.number)
        del widgets
    for name, entry in seen.items():
        if name not in fields:
            diff.add("form fields", f"{name!r} missing")
            continue
        diff.equal(f"form field {name!r}", fields[name].get("value") or "", entry["value"])
        diff.equal(f"form field {name!r} pages", fields[name].get("pages", []), entry["pages"])


def compare(pdf_path, dump_path):
    with open(dump_path, encoding="utf-8") as f:
        dump = json.load(f)
    doc = fitz.open(pdf_path)
    diff = Differences()
    diff.equal("page count", len(dump["pages"]), doc.page_count)
    for n, ours in enumerate(dump["pages"]):
        page = doc[n]
        compare_page_text(diff, n, ours["blocks"], page)
        compare_words(diff, n, ours["words"], page)
        compare_blocks(diff, n, ours["block_list"], page)
        compare_searches(diff, n, ours.get("searches", []), page)
    compare_widgets(diff, dump.get("form_fields", []), doc)
    for item in diff.items:
        print(item)
    return 1 if diff.items else 0


def make(out_path):
    """A PDF that fitz draws its own way: kerned TJ arrays, character and word spacing, text
    rise, colour changes inside a line, rotated text and a rotated page."""
    doc = fitz.open()
    page = doc.new_page()
    page.insert_text((36, 60), "Plain Helvetica line", fontname="helv", fontsize=11)
    page.insert_text((36, 90), "Times  with   blanks", fontname="tiro", fontsize=13)
    page.insert_text((36, 120), "Courier 1,234.56", fontname="cour", fontsize=9)
    page.insert_text((300, 400), "Turned text", fontname="helv", fontsize=10, rotate=90)
    page.insert_textbox(fitz.Rect(36, 150, 300, 260),
                        "A box of text that wraps over several lines of Times Bold.",
                        fontname="tibo", fontsize=12)
    xref = page.get_contents()[0]
    extra = (b"\nBT /helv 10 Tf 1 0 0 1 36 500 Tm [(Ke) 120 (rned) -300 (T) 80 (ext)] TJ ET"
             b"\nBT /helv 10 Tf 2 Tc 1 0 0 1 36 520 Tm (Spaced out) Tj 0 Tc ET"
             b"\nBT /helv 10 Tf 5 Tw 1 0 0 1 36 540 Tm (Word spacing here) Tj 0 Tw ET"
             b"\nBT /helv 10 Tf 1 0 0 1 36 560 Tm (E = mc) Tj 4 Ts /helv 7 Tf (2) Tj 0 Ts ET"
             b"\nBT /helv 10 Tf 1 0 0 1 36 580 Tm (Black ) Tj 1 0 0 rg (red) Tj 0 0 1 rg ( blue) Tj ET"
             b"\nBT /helv 10 Tf 1 0 0 1 580 600 Tm (Cut off at the right edge) Tj ET")
    doc.update_stream(xref, doc.xref_stream(xref) + extra)
    turned = doc.new_page(width=612, height=792)
    turned.set_rotation(90)
    turned.insert_text((50, 100), "On a turned page", fontname="helv", fontsize=12)
    turned.insert_text((50, 130), "Second line there", fontname="tiro", fontsize=12)
    symbols = doc.new_page()
    # ZapfDingbats' ascender minus descender is below 1: the binding rebuilds those boxes.
    symbols.insert_text((36, 60), "a b c 1234", fontname="zadb", fontsize=12)
    symbols.insert_text((36, 90), "abg pqr", fontname="symb", fontsize=10)
    symbols.insert_text((36, 120), "Mixed ", fontname="helv", fontsize=10)
    symbols.insert_text((67.6, 120), "ab", fontname="zadb", fontsize=10)
    dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    if os.path.exists(dejavu):
        symbols.insert_font(fontname="dejavu", fontfile=dejavu)
        symbols.insert_text((36, 150), "Embedded DejaVu: Ωmega Müller", fontname="dejavu", fontsize=10)
    upside_down = doc.new_page()
    upside_down.set_rotation(180)
    upside_down.insert_text((72, 72), "Upside down page", fontname="cour", fontsize=10)
    quarter = doc.new_page()
    quarter.set_rotation(270)
    quarter.insert_text((72, 72), "Three quarters turned", fontname="tiro", fontsize=10)
    cropped = doc.new_page()
    cropped.insert_text((60, 100), "Inside the crop box", fontname="helv", fontsize=10)
    cropped.insert_text((480, 140), "Sticks out of the crop box", fontname="helv", fontsize=10)
    cropped.insert_text((20, 30), "Outside the crop box", fontname="helv", fontsize=10)
    pixmap = fitz.Pixmap(fitz.csRGB, fitz.IRect(0, 0, 3, 3), 0)
    pixmap.clear_with(200)
    cropped.insert_image(fitz.Rect(60, 200, 120, 260), pixmap=pixmap)
    cropped.insert_image(fitz.Rect(470, 300, 560, 360), pixmap=pixmap)
    cropped.set_cropbox(fitz.Rect(50, 50, 500, 700))
    xref = cropped.get_contents()[0]
    doc.update_stream(xref, doc.xref_stream(xref) +
                      b"\nBT /helv 10 Tf 0 Tz 1 0 0 1 60 500 Tm (flat) Tj 100 Tz ( after) Tj ET")
    doc.save(out_path)
    return 0


# DejaVu Sans with its vertical metrics rewritten (font units of 2048 per em): "squat" has an
# ascender and descender that add up to 0.42 em; "flat" has an ascender of almost nothing, for
# which the binding puts the box at 0.9 em above and 0.1 em below the baseline.
SHORT_FONTS = {"squat": (700, -150), "flat": (1, -300)}

SHORT_TEXT = [
    # font, point of the baseline's start, size, text, rotation
    ("squat", (36, 60), 12, "Squat acme line 2024", 0),
    ("flat", (36, 90), 10, "Flat  ACME   text Müller", 0),
    ("helv", (36, 120), 10, "Name:", 0),
    ("squat", (66.5, 120), 10, " ACME", 0),
    ("squat", (300, 400), 10, "Turned squat text", 90),
    ("flat", (36, 200), 14, "flat line", 0),
    ("squat", (120, 200), 9, " beside squat", 0),
]


def short_font(name, folder):
    """The font reduced to the characters it shows, as organizers embed their fonts."""
    import logging
    from fontTools import subset
    from fontTools.ttLib import TTFont

    logging.getLogger("fontTools").setLevel(logging.ERROR)
    ascent, descent = SHORT_FONTS[name]
    font = TTFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
    font["hhea"].ascent = ascent
    font["hhea"].descent = descent
    os2 = font["OS/2"]
    os2.sTypoAscender = ascent
    os2.sTypoDescender = descent
    os2.usWinAscent = max(ascent, 0)
    os2.usWinDescent = max(-descent, 0)
    options = subset.Options()
    options.name_IDs = ["*"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(text="".join(t[3] for t in SHORT_TEXT if t[0] == name))
    subsetter.subset(font)
    path = os.path.join(folder, name + ".ttf")
    font.save(path)
    return path


def make_short(out_path):
    import tempfile

    doc = fitz.open()
    page = doc.new_page()
    with tempfile.TemporaryDirectory() as folder:
        for name in SHORT_FONTS:
            page.insert_font(fontname=name, fontfile=short_font(name, folder))
        for font, point, size, text, rotate in SHORT_TEXT:
            page.insert_text(point, text, fontname=font, fontsize=size, rotate=rotate)
    doc.save(out_path, garbage=3)
    doc.close()
    # The fonts as embedded must have short metrics, and their text must read back, or the
    # comparison proves nothing.
    doc = fitz.open(out_path)
    embedded = 0
    for xref, _ext, _type, basefont, _name, _enc in doc.get_page_fonts(0):
        if "Helvetica" in basefont:
            continue
        content = doc.extract_font(xref)[3]
        font = fitz.Font(fontbuffer=content) if content else None
        if not font or font.ascender - font.descender >= 1:
            print(f"{basefont}: not embedded with short metrics")
            return 3
        embedded += 1
    text = doc[0].get_text("text")
    for _font, _point, _size, shown, _rotate in SHORT_TEXT:
        if shown.strip().split()[0] not in text:
            print(f"{shown!r} does not read back from {text!r}")
            return 3
    if embedded != len(SHORT_FONTS):
        print(f"{embedded} of {len(SHORT_FONTS)} fonts embedded")
        return 3
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "make":
        return make(argv[2])
    if len(argv) == 3 and argv[1] == "make-short":
        return make_short(argv[2])
    if len(argv) == 4 and argv[1] == "compare":
        return compare(argv[2], argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
