#include "workbook/workbook_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "workbook/sheet_grid.h"

namespace corvane {

namespace {

using namespace workbook_detail;

bool starts_with_bytes(const std::string& head, const unsigned char* magic, std::size_t n) {
    return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
}

std::string read_head(const std::string& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw WorkbookReadError("the file does not exist or cannot be opened");
    std::string head(n, '\0');
    in.read(head.data(), static_cast<std::streamsize>(n));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// An encrypted XLSX is a compound file holding a stream named "EncryptedPackage".
bool is_encrypted_package(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::string name = [] {
        std::string s;
        for (char c : std::string("EncryptedPackage")) {
            s.push_back(c);
            s.push_back('\0');
        }
        return s;
    }();
    return bytes.find(name) != std::string::npos;
}

}  // namespace

std::vector<WorkbookSheet> read_workbook(const std::string& path) {
    std::string head = read_head(path, 8);
    if (starts_with_bytes(head, zip_magic, sizeof zip_magic))
        return read_xlsx(path);
    if (starts_with_bytes(head, compound_file_magic, sizeof compound_file_magic)) {
        if (is_encrypted_package(path))
            throw WorkbookReadError("it is password protected");
        return read_xls(path);
    }
    throw WorkbookReadError("it is not an Excel workbook");
}

}  // namespace corvane
