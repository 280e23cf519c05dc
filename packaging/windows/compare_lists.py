"""Compares the lists that two batch runs wrote into two folders (the Linux build's and the
Windows build's over copies of the same organizers).

    compare_lists.py LINUX_FOLDER WINDOWS_FOLDER xlsx|csv

Every file of the folders other than the organizers must be in both. Workbooks: the same
sheets, each cell with the same value and kind (openpyxl). CSV files: every record of the
Windows file ends with CR LF (a line break inside a quoted field stays LF, as on Linux), and
both files hold the same fields.

The "Client Counter" is the organizer's place in its folder's listing, which differs between
the systems: Linux lists a folder in the file system's own order, NTFS (and wine) by name. So
each side's counter is checked against that side's listing and left out of the comparison,
and the rows of a list of several organizers are compared organizer by organizer.
Prints the number of lists compared on its first line; exits 1 on the first difference.
"""

import csv
import io
import os
import pathlib
import sys

import openpyxl

PREFIX = "Document Request List"


def outputs(folder):
    return sorted(p.name for p in folder.iterdir()
                  if p.is_file() and p.suffix.lower() != ".pdf" and p.name != "organizer.log")


def listing(folder, windows):
    """The organizers' stems in the order in which the program met them."""
    names = [n for n in os.listdir(folder) if n.lower().endswith(".pdf")]
    if windows:
        names.sort(key=str.casefold)
    return [n[:-4] for n in names]


class Counters:
    """Checks a side's "Client Counter" cells and blanks them."""

    def __init__(self, order, list_name):
        self.order = order
        stem = pathlib.Path(list_name).stem
        # A list of one client is named after its organizer.
        self.client = stem[len(PREFIX) + 1:] if stem != PREFIX else None

    def strip(self, rows, value=lambda cell: cell, blank=lambda cell: None):
        """rows: lists of cells; value(cell) is a cell's value, blank(cell) its blanked form."""
        if not rows:
            return rows, None
        header = [value(cell) for cell in rows[0]]
        counter = header.index("Client Counter") if "Client Counter" in header else None
        file_column = header.index("File Name") if "File Name" in header else None
        out = [rows[0]]
        for number, row in enumerate(rows[1:], start=2):
            organizer = value(row[file_column]) if file_column is not None else self.client
            if counter is None:
                out.append(row)
                continue
            if organizer in self.order:
                expected = self.order.index(organizer) + 1
                if str(value(row[counter])) != str(expected):
                    return None, "row %d: Client Counter %r, the listing has %s at %d" % (
                        number, value(row[counter]), organizer, expected)
            row = list(row)
            row[counter] = blank(row[counter])
            out.append(row)
        if file_column is not None:
            # The organizers follow each other in listing order: by name, each keeping the
            # order of its own rows.
            out[1:] = sorted(out[1:], key=lambda row: str(value(row[file_column])))
        return out, None


def csv_rows(text):
    return [row for row in csv.reader(io.StringIO(text, newline=""))]


def compare_csv(linux, windows, counters_a, counters_b):
    a = linux.read_bytes()
    b = windows.read_bytes()
    rows_b = csv_rows(b.decode("utf-8"))
    if b.count(b"\r\n") != len(rows_b) or b.count(b"\r") != b.count(b"\r\n"):
        return "the Windows file has %d CR LF for %d records" % (b.count(b"\r\n"), len(rows_b))
    if b"\r\n" in a:
        return "the Linux file has CR LF"
    rows_a, problem = counters_a.strip(csv_rows(a.decode("utf-8")))
    if problem:
        return "Linux " + problem
    rows_b, problem = counters_b.strip(csv_rows(b.replace(b"\r\n", b"\n").decode("utf-8")))
    if problem:
        return "Windows " + problem
    if rows_a != rows_b:
        for r, (ra, rb) in enumerate(zip(rows_a, rows_b), start=1):
            if ra != rb:
                return "row %d: %r / %r" % (r, ra, rb)
        return "%d rows / %d rows" % (len(rows_a), len(rows_b))
    return None


def sheets(path, counters):
    book = openpyxl.load_workbook(path, read_only=False)
    result = []
    for sheet in book.worksheets:
        cells = [[(cell.value, cell.data_type) for cell in row] for row in sheet.iter_rows()]
        cells, problem = counters.strip(cells, lambda cell: cell[0], lambda cell: (None, cell[1]))
        if problem:
            return None, "sheet %s, %s" % (sheet.title, problem)
        result.append((sheet.title, sheet.sheet_state, cells))
    return result, None


def compare_xlsx(linux, windows, counters_a, counters_b):
    a, problem = sheets(linux, counters_a)
    if problem:
        return "Linux " + problem
    b, problem = sheets(windows, counters_b)
    if problem:
        return "Windows " + problem
    if [s[:2] for s in a] != [s[:2] for s in b]:
        return "sheets differ: %r / %r" % ([s[:2] for s in a], [s[:2] for s in b])
    for (name, _, rows_a), (_, _, rows_b) in zip(a, b):
        if len(rows_a) != len(rows_b):
            return "sheet %s: %d rows / %d rows" % (name, len(rows_a), len(rows_b))
        for r, (ra, rb) in enumerate(zip(rows_a, rows_b), start=1):
            if ra != rb:
                return "sheet %s, row %d: %r / %r" % (name, r, ra, rb)
    return None


def main():
    linux, windows, kind = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    names_a, names_b = outputs(linux), outputs(windows)
    if names_a != names_b:
        print("0\nfiles differ: %r / %r" % (names_a, names_b))
        return 1
    if not names_a:
        print("0\nno list written")
        return 1
    order_a, order_b = listing(linux, False), listing(windows, True)
    for name in names_a:
        if not name.endswith("." + kind):
            print("0\nunexpected file %s" % name)
            return 1
        compare = compare_csv if kind == "csv" else compare_xlsx
        problem = compare(linux / name, windows / name, Counters(order_a, name),
                          Counters(order_b, name))
        if problem:
            print("0\n%s: %s" % (name, problem))
            return 1
    print(len(names_a))
    return 0


if __name__ == "__main__":
    sys.exit(main())
