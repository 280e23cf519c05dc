#include "read_back.h"

#ifdef _WIN32
// std::system gives the command's own exit status on Windows, where there is no /bin/sh nor
// Debian's Python: the commands fail there, and so do the tests that need them.
#define WIFEXITED(status) true
#define WEXITSTATUS(status) (status)
#else
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "shell_command.h"
#include "temp_folder.h"

namespace fixture {

namespace {

constexpr const char* read_back_script = R"PY(
import csv, io, json, sys, zipfile
import xml.etree.ElementTree as ET
import openpyxl

path, out_path = sys.argv[1], sys.argv[2]
sheets = []
if path.lower().endswith(".csv"):
    text = open(path, "rb").read().decode("utf-8")
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    sheets.append({"name": "", "rows": rows, "kinds": [["s"] * len(r) for r in rows]})
else:
    with zipfile.ZipFile(path) as archive:
        for part in archive.namelist():
            if part.endswith(".xml") or part.endswith(".rels"):
                try:
                    ET.fromstring(archive.read(part))
                except ET.ParseError as e:
                    raise SystemExit("%s: %s" % (part, e))
    workbook = openpyxl.load_workbook(path)
    for ws in workbook.worksheets:
        rows, kinds = [], []
        for row in ws.iter_rows():
            rows.append(["" if c.value is None else str(c.value) for c in row])
            kinds.append(["-" if c.value is None else c.data_type for c in row])
        sheets.append({"name": ws.title, "rows": rows, "kinds": kinds})
with open(out_path, "w", encoding="utf-8") as out:
    json.dump(sheets, out)
)PY";

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int ReadBackSheet::column(const std::string& header) const {
    if (rows.empty())
        return -1;
    for (std::size_t i = 0; i < rows[0].size(); ++i) {
        if (rows[0][i] == header)
            return static_cast<int>(i);
    }
    return -1;
}

std::vector<ReadBackSheet> read_back(const std::filesystem::path& file) {
    TempFolder work;
    const std::string script = work.write("read_back.py", read_back_script);
    const std::string command =
        "/usr/bin/python3 " + shell_quoted(script) + " " + shell_quoted(file.string()) + " " +
        shell_quoted(work.file("out.json")) + " 2>" + shell_quoted(work.file("err.txt"));
    const int status = std::system(command.c_str());
    if (status != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ReadBackError(file.filename().string() + ": " + slurp(work / "err.txt"));
    std::vector<ReadBackSheet> sheets;
    for (const auto& s : nlohmann::json::parse(slurp(work / "out.json"))) {
        ReadBackSheet sheet;
        sheet.name = s.at("name").get<std::string>();
        sheet.rows = s.at("rows").get<std::vector<std::vector<std::string>>>();
        for (const auto& row : s.at("kinds")) {
            std::vector<char> kinds;
            for (const auto& k : row)
                kinds.push_back(k.get<std::string>().at(0));
            sheet.kinds.push_back(std::move(kinds));
        }
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

}  // namespace fixture
