#include "workbook/workbook_reading.h"

// The ZIP package of an XLSX workbook. A part is found by its exact name, else by its name in
// any case. Relationship targets may be relative to the folder of the part that owns them or,
// starting with "/", to the package root; they may be percent-encoded ("sheet%201.xml") and use
// backslashes, and ".." above the root stays at the root. External targets are not parts.
// Every byte inflated counts against WorkbookLimits::max_inflated_bytes, checked first against
// the sizes the package declares and then as the bytes arrive, so that a small file that
// unpacks to gigabytes is refused on the way. A part read as a whole document (the workbook,
// relationships) may hold at most max_document_part_bytes; the large parts (sheets, shared
// strings, styles) are streamed one element at a time, each within
// WorkbookLimits::max_element_bytes.

#include <cctype>

#include "workbook/workbook_xml_stream.h"

namespace corvane::workbook_reading {

namespace {

// Parts read as a whole document (workbook, relationships) are small in every real workbook.
constexpr std::uint64_t max_document_part_bytes = 16ull << 20;

std::string folder_of(const std::string& part) {
    auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string rels_path_of(const std::string& part) {
    auto slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Joins a relationship target to the folder of the part that owns it. A target starting with
// "/" is relative to the package root.
std::string resolve_target(const std::string& source_folder, std::string target) {
    // Percent-encoded characters, as in "worksheets/sheet%201.xml".
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() &&
            std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
            decoded.push_back(static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(target[i] == '\\' ? '/' : target[i]);
        }
    }
    std::string joined =
        !decoded.empty() && decoded[0] == '/' ? decoded.substr(1) : source_folder + decoded;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t slash = joined.find('/', start);
        if (slash == std::string::npos)
            slash = joined.size();
        std::string part = joined.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string result;
    for (const auto& p : parts)
        result += (result.empty() ? "" : "/") + p;
    return result;
}

}  // namespace

std::string_view local_name(const char* qualified) {
    std::string_view name(qualified);
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node node, std::string_view name) {
    for (auto c : node.children()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == name)
            return c;
    }
    return {};
}

bool type_is(const std::string& type, std::string_view suffix) {
    return type.size() >= suffix.size() &&
           std::string_view(type).substr(type.size() - suffix.size()) == suffix;
}

XlsxPackage::XlsxPackage(const std::string& path, const WorkbookLimits& limits) : limits_(limits) {
    int error = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive_ == nullptr) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        std::string reason = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw WorkbookReadError("it is not a valid XLSX workbook (" + reason + ")");
    }
}

XlsxPackage::~XlsxPackage() {
    if (archive_ != nullptr)
        zip_discard(archive_);
}

bool XlsxPackage::has(const std::string& name) const {
    return locate(name) >= 0;
}

std::uint64_t XlsxPackage::declared_size(const std::string& name) const {
    zip_int64_t index = locate(name);
    zip_stat_t st;
    zip_stat_init(&st);
    if (index < 0 || zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0)
        return 0;
    return (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
}

void XlsxPackage::check_declared(const std::set<std::string>& parts) const {
    std::uint64_t total = inflated_;
    for (const auto& part : parts)
        total += declared_size(part);
    if (total > limits_.max_inflated_bytes)
        too_much_content(limits_);
}

void XlsxPackage::stream(const std::string& name, const Sink& sink) {
    zip_int64_t index = locate(name);
    if (index < 0)
        throw WorkbookReadError("it is damaged: the part '" + name + "' is missing");
    if (inflated_ + declared_size(name) > limits_.max_inflated_bytes)
        too_much_content(limits_);
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        throw WorkbookReadError("it is damaged or password protected: cannot open '" + name +
                                "' (" + zip_strerror(archive_) + ")");
    }
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
    std::vector<char> buffer(1 << 16);
    zip_int64_t n;
    while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) {
        inflated_ += static_cast<std::uint64_t>(n);
        if (inflated_ > limits_.max_inflated_bytes)
            too_much_content(limits_);
        sink(buffer.data(), static_cast<std::size_t>(n));
    }
    if (n < 0) {
        throw WorkbookReadError("it is damaged: cannot read '" + name + "' (" +
                                zip_file_strerror(file) + ")");
    }
}

pugi::xml_document XlsxPackage::read_xml(const std::string& name) {
    std::string data;
    stream(name, [&](const char* bytes, std::size_t size) {
        data.append(bytes, size);
        if (data.size() > max_document_part_bytes) {
            throw WorkbookLimitError("the part '" + name + "' is too large (over " +
                                     std::to_string(max_document_part_bytes >> 20) + " MB)");
        }
    });
    pugi::xml_document doc;
    auto result =
        doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!result) {
        throw WorkbookReadError("it is damaged: '" + name + "' is not valid XML (" +
                                result.description() + ")");
    }
    return doc;
}

void XlsxPackage::for_each_element(const std::string& name, int depth,
                                   const ElementHandler& handler) {
    XmlElementStream elements(
        depth, limits_.max_element_bytes, name,
        [&](std::string_view parent, char* data, std::size_t size) {
            pugi::xml_document doc;
            auto result = doc.load_buffer_inplace(
                data, size, pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment);
            if (!result) {
                throw WorkbookReadError("it is damaged: '" + name + "' is not valid XML (" +
                                        result.description() + ")");
            }
            for (auto node : doc.children()) {
                if (node.type() == pugi::node_element)
                    handler(parent, node);
            }
        });
    stream(name, [&](const char* bytes, std::size_t size) { elements.feed(bytes, size); });
    elements.finish();
}

std::map<std::string, Relationship> XlsxPackage::relationships(const std::string& part) {
    std::map<std::string, Relationship> result;
    std::string rels = rels_path_of(part);
    if (!has(rels))
        return result;
    auto doc = read_xml(rels);
    std::string folder = folder_of(part);
    for_each_child(child(doc, "Relationships"), "Relationship", [&](pugi::xml_node r) {
        if (std::string(r.attribute("TargetMode").value()) == "External")
            return;
        result[r.attribute("Id").value()] = {r.attribute("Type").value(),
                                             resolve_target(folder, r.attribute("Target").value())};
    });
    return result;
}

zip_int64_t XlsxPackage::locate(const std::string& name) const {
    zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
    if (index < 0)
        index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
    return index;
}

}  // namespace corvane::workbook_reading
