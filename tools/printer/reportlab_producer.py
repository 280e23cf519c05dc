#!/usr/bin/python3
"""Writes the pages of a printed organizer through reportlab, a PDF producer other than ours.

    reportlab_producer.py --fonts dejavu|liberation DESCRIPTION.json OUT.pdf

The description is what the organizer printer lays out (printer::Pages::description): per page
its size, its text lines (text, point, corner, size, base-14 font name) and its text fields
(fully qualified name, value, default value, widget rectangle), all in page points with the
origin at the top left.

The text is drawn in embedded subset TrueType fonts of Debian's font packages, the family's
counterpart of each base-14 name. A line is placed the way a producer that knows only its own
fonts places it: the top of its box at the font's ascent, the bottom at its descent, both as
reportlab reads them from the font file, and its width as reportlab measures it. The fields
are reportlab's own AcroForm text fields, with their appearance streams, under their fully
qualified names; only the default value (/DV) is set apart from the value, since reportlab
gives every field /DV = /V.
"""

import argparse
import json
import os
import sys

from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.pdfdoc import PDFString
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

DEJAVU = "/usr/share/fonts/truetype/dejavu"
# fonts-liberation2, or the older fonts-liberation
LIBERATION = ["/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation"]

FAMILIES = {
    "dejavu": {
        "Helvetica": [DEJAVU + "/DejaVuSans.ttf"],
        "Helvetica-Bold": [DEJAVU + "/DejaVuSans-Bold.ttf"],
        "Helvetica-Oblique": [DEJAVU + "/DejaVuSans-Oblique.ttf"],
        "Helvetica-BoldOblique": [DEJAVU + "/DejaVuSans-BoldOblique.ttf"],
        "Times-Roman": [DEJAVU + "/DejaVuSerif.ttf"],
        "Times-Bold": [DEJAVU + "/DejaVuSerif-Bold.ttf"],
        "Courier": [DEJAVU + "/DejaVuSansMono.ttf"],
        "Courier-Bold": [DEJAVU + "/DejaVuSansMono-Bold.ttf"],
    },
    "liberation": {
        name: [folder + "/" + file for folder in LIBERATION]
        for name, file in {
            "Helvetica": "LiberationSans-Regular.ttf",
            "Helvetica-Bold": "LiberationSans-Bold.ttf",
            "Helvetica-Oblique": "LiberationSans-Italic.ttf",
            "Helvetica-BoldOblique": "LiberationSans-BoldItalic.ttf",
            "Times-Roman": "LiberationSerif-Regular.ttf",
            "Times-Bold": "LiberationSerif-Bold.ttf",
            "Courier": "LiberationMono-Regular.ttf",
            "Courier-Bold": "LiberationMono-Bold.ttf",
        }.items()
    },
}

# The size of the text in a field's appearance: reportlab's own default (12) overflows the
# printers' 12 to 14 point high widgets.
FIELD_FONT_SIZE = 9


class Fonts:
    """The family's TrueType fonts, registered with reportlab on first use."""

    def __init__(self, family):
        self.files = FAMILIES[family]
        self.family = family
        self.registered = {}

    def font(self, base14_name):
        if base14_name in self.registered:
            return self.registered[base14_name]
        candidates = self.files.get(base14_name)
        if candidates is None:
            raise SystemExit("reportlab producer: no %s font for %r" % (self.family, base14_name))
        path = next((p for p in candidates if os.path.exists(p)), None)
        if path is None:
            raise SystemExit("reportlab producer: missing font file %s" % candidates[0])
        name = "%s-%s" % (self.family, base14_name)
        pdfmetrics.registerFont(TTFont(name, path))
        self.registered[base14_name] = pdfmetrics.getFont(name)
        return self.registered[base14_name]


def draw_text(c, fonts, page_height, text):
    font = fonts.font(text["font"])
    size = text["size"]
    ascent = font.face.ascent * size / 1000.0
    descent = font.face.descent * size / 1000.0  # negative: below the baseline
    x = text["x"]
    if text["corner"] == "bottom_right":
        x -= pdfmetrics.stringWidth(text["text"], font.fontName, size)
        baseline = text["y"] + descent
    else:
        baseline = text["y"] + ascent
    c.setFont(font.fontName, size)
    c.drawString(x, page_height - baseline, text["text"])


def add_field(c, page_height, field):
    x0, y0, x1, y1 = field["rect"]
    form = c.acroForm
    form.textfield(
        name=field["name"],
        value=field["value"] if field["value"] is not None else "",
        x=x0,
        y=page_height - y1,
        width=x1 - x0,
        height=y1 - y0,
        fontName="Helvetica",
        fontSize=FIELD_FONT_SIZE,
        maxlen=0,
    )
    widget = c._doc.idToObject[form.fields[-1].name]
    if field["default"] is None:
        del widget.dict["DV"]
    else:
        widget.dict["DV"] = PDFString(field["default"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fonts", choices=sorted(FAMILIES), required=True)
    parser.add_argument("description")
    parser.add_argument("output")
    args = parser.parse_args()
    with open(args.description, encoding="utf-8") as f:
        description = json.load(f)

    fonts = Fonts(args.fonts)
    # invariant: no creation date or random document id, so that a reprint gives the same file
    c = canvas.Canvas(args.output, invariant=1)
    for page in description["pages"]:
        c.setPageSize((page["width"], page["height"]))
        for text in page["texts"]:
            draw_text(c, fonts, page["height"], text)
        for field in page["fields"]:
            add_field(c, page["height"], field)
        c.showPage()
    c.save()
    return 0


if __name__ == "__main__":
    sys.exit(main())
