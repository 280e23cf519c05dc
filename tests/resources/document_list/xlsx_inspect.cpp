/*
 * Test helpers that build, unpack and read back files, mostly xlsx workbooks, so that results can
 * be compared as plain strings, maps and pairs. Paths travel as UTF-8 strings and, apart from the
 * zip writer, become filesystem paths where a file is opened. Cell values come through the fixture
 * readers, while rich text is parsed straight from the XML parts of the archive. File, script and
 * archive failures surface as std::runtime_error.
 */
#include "xlsx_inspect.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <zip.h>
#include <pugixml.hpp>

#include "support/read_back.h"
#include "support/temp_folder.h"

namespace corvane::testing {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder()
    : path_(corvane::platform::utf8_path(fixture::unique_temp_folder("doclist-test"))) {}

// The error_code overload keeps a failed removal from throwing out of the destructor, which would
// terminate the test run.
ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> ScratchFolder::entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(corvane::platform::path_from_utf8(path_)))
        names.push_back(corvane::platform::utf8_path(e.path().filename()));
    // Directory iteration order is unspecified, so sorting gives tests a stable list to compare.
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path) {
    std::ifstream in(corvane::platform::path_from_utf8(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(corvane::platform::path_from_utf8(path), std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed open leaves the stream in a failed state and turns the insertion into a no-op, so
    // this one check reports that case too.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

namespace {

std::string zip_entry(const std::string& path, const std::string& name) {
    return fixture::archive_part(corvane::platform::path_from_utf8(path), name);
}

}  // namespace

std::vector<ReadSheet> read_sheets(const std::string& path) {
    std::vector<ReadSheet> sheets;
    for (const auto& read : fixture::read_back(corvane::platform::path_from_utf8(path))) {
        ReadSheet sheet{read.name, {}, read.widths};
        for (std::size_t r = 0; r < read.rows.size(); ++r) {
            for (std::size_t c = 0; c < read.rows[r].size(); ++c) {
                char kind = read.kinds[r][c];
                // Cells marked '-' get no map entry, so a lookup by reference tells absent from
                // present.
                if (kind == '-')
                    continue;
                if (kind != 'n' && kind != 'b' && kind != 'd')
                    kind = 's';  // formulas and errors as their text
                // Row and column indexes are relative to the range that was read: with first_row
                // 2, r = 3 gives row number 5.
                const std::string ref =
                    fixture::column_letters(read.first_column + static_cast<int>(c)) +
                    std::to_string(read.first_row + static_cast<int>(r));
                sheet.cells[ref] = {kind, read.rows[r][c]};
            }
        }
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

// Returns what the script prints to standard output; standard error is not redirected. The output
// is read into the result before the folder's destructor deletes both files, and a throw cleans up
// as well.
std::string run_python(const std::string& script, const std::vector<std::string>& arguments) {
    ScratchFolder folder;
    std::string script_path = folder.file("script.py");
    std::string output = folder.file("output.txt");
    write_file(script_path, script);
    std::string command = "/usr/bin/python3 '" + script_path + "'";
    for (const auto& a : arguments)
        command += " '" + a + "'";
    command += " > '" + output + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("the script failed: " + command);
    return read_file(output);
}

std::vector<StoredReadSheet> read_stored(const std::string& path) {
    return fixture::read_stored_back(corvane::platform::path_from_utf8(path));
}

// Gives each run's text with its bold flag, looking only in sheet1.xml. A missing cell or one that
// holds no string gives an empty list.
std::vector<std::pair<std::string, bool>> rich_runs(const std::string& xlsx_path,
                                                    const std::string& cell) {
    pugi::xml_document sheet;
    std::string sheet_xml = zip_entry(xlsx_path, "xl/worksheets/sheet1.xml");
    // parse_ws_pcdata keeps text nodes made only of whitespace, which pugixml drops by default;
    // without it a run holding a single space would come back empty.
    sheet.load_buffer(sheet_xml.data(), sheet_xml.size(),
                      pugi::parse_default | pugi::parse_ws_pcdata);
    auto c = sheet.select_node(("//c[@r='" + cell + "']").c_str()).node();
    if (!c)
        return {};
    const std::string type = c.attribute("t").value();
    // The string item: the cell's own <is>, or the <si> of the shared-string table.
    pugi::xml_document strings;
    // A node is only a handle into its document, so the shared-string document is declared outside
    // the branch to outlive it.
    pugi::xml_node item;
    if (type == "inlineStr") {
        item = c.child("is");
    } else if (type == "s") {
        // The cell stores a zero-based position in the table: a value of 2 selects the third <si>.
        int index = c.child("v").text().as_int();
        std::string strings_xml = zip_entry(xlsx_path, "xl/sharedStrings.xml");
        strings.load_buffer(strings_xml.data(), strings_xml.size(),
                            pugi::parse_default | pugi::parse_ws_pcdata);
        auto items = strings.child("sst").children("si");
        auto it = items.begin();
        std::advance(it, index);
        item = *it;
    } else {
        return {};
    }
    std::vector<std::pair<std::string, bool>> runs;
    // An item with a direct <t> is unformatted text, reported as a single run that is not bold.
    if (auto t = item.child("t")) {
        runs.emplace_back(t.text().get(), false);
        return runs;
    }
    for (auto r : item.children("r")) {
        bool bold = static_cast<bool>(r.child("rPr").child("b"));
        runs.emplace_back(r.child("t").text().get(), bold);
    }
    return runs;
}

void write_zip(const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& parts) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        throw std::runtime_error("cannot create " + path);
    // Binding by reference matters: the source points into the caller's strings, not into a loop
    // copy.
    for (const auto& [name, content] : parts) {
        // libzip copies the buffer only at zip_close; keep the data alive until then.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (source == nullptr ||
            zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            // The archive takes ownership of a source only when the add succeeds, so a failed one
            // is freed here. Discarding then drops the archive without writing it.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name);
        }
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace corvane::testing
