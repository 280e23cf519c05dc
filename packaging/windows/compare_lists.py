"""Compares the lists that two batch runs wrote into two folders (the Linux build's and the
Windows build's over copies of the same organizers).

    compare_lists.py LINUX_FOLDER WINDOWS_FOLDER xlsx|csv

Every file of the folders other than the organizers must be in both. Workbooks: the same
sheets, each cell with the same value and kind (openpyxl). CSV files: the Windows file ends
every line with CR LF, and with each CR LF taken as LF it is the Linux file byte for byte.
Prints the number of lists compared on its first line; exits 1 on the first difference.
"""

import pathlib
import sys

import openpyxl


def outputs(folder):
    return sorted(p.name for p in folder.iterdir()
                  if p.is_file() and p.suffix.lower() != ".pdf" and p.name != "organizer.log")


def sheets(path):
    book = openpyxl.load_workbook(path, read_only=False)
    return [(sheet.title, sheet.sheet_state,
             [[(cell.value, cell.data_type) for cell in row] for row in sheet.iter_rows()])
            for sheet in book.worksheets]


def compare_csv(linux, windows):
    a = linux.read_bytes()
    b = windows.read_bytes()
    if b"\n" in b.replace(b"\r\n", b""):
        return "a line of the Windows file ends without CR"
    if a.count(b"\n") and b.count(b"\r\n") != a.count(b"\n"):
        return "the Windows file has %d CR LF, the Linux file %d LF" % (
            b.count(b"\r\n"), a.count(b"\n"))
    if b.replace(b"\r\n", b"\n") != a:
        return "the texts differ"
    return None


def compare_xlsx(linux, windows):
    a = sheets(linux)
    b = sheets(windows)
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
    for name in names_a:
        if not name.endswith("." + kind):
            print("0\nunexpected file %s" % name)
            return 1
        compare = compare_csv if kind == "csv" else compare_xlsx
        problem = compare(linux / name, windows / name)
        if problem:
            print("0\n%s: %s" % (name, problem))
            return 1
    print(len(names_a))
    return 0


if __name__ == "__main__":
    sys.exit(main())
