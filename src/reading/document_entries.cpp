#include "reading/document_entries.h"

#include "base/text.h"

namespace corvane {

const std::vector<std::string>& document_list_columns() {
    static const std::vector<std::string> columns = {
        "Client Number",      "File Name",      "Taxpayer First Name",
        "Taxpayer Last Name", "Taxpayer Email", "Spouse First Name",
        "Spouse Last Name",   "Spouse Email",   "Documents"};
    return columns;
}

const std::vector<std::string>& drake_document_list_columns() {
    static const std::vector<std::string> columns = [] {
        auto c = document_list_columns();
        c[0] = "Client Counter";
        return c;
    }();
    return columns;
}

std::string expand_ligatures(const std::string& text) {
    // U+FB00 to U+FB06 in UTF-8: EF AC 80 to EF AC 86.
    static const char* const letters[] = {"ff", "fi", "fl", "ffi", "ffl", "\xC5\xBFt", "st"};
    if (text.find("\xEF\xAC") == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0u;
        if (text.compare(i, 2, "\xEF\xAC") == 0 && third >= 0x80 && third <= 0x86) {
            out += letters[third - 0x80];
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

Cell cleaned(const Cell& cell) {
    return cell.is_text() ? Cell(expand_ligatures(clean_white_space(cell.text()))) : cell;
}

}  // namespace

std::optional<std::string> entry_name(const Cell& cell) {
    if (cell.is_missing())
        return std::nullopt;
    std::string name = clean_white_space(cell.text_form());
    if (name.empty())
        return std::nullopt;
    return name;
}

std::string apply_label_style(const std::string& entry, bool suppress_doc_label, LabelStyle style) {
    if (suppress_doc_label) {
        auto pos = entry.find("| ");
        return pos == std::string::npos ? entry : entry.substr(pos + 2);
    }
    if (style == LabelStyle::every_bar)
        return replace_all(entry, "|", ":");
    return replace_all(entry, "| ", ": ");
}

Table build_document_rows(const ClientIdentity& identity,
                          const std::vector<std::string>& entries_as_read, bool single_row,
                          bool suppress_doc_label, LabelStyle style,
                          const std::vector<std::string>& columns) {
    std::vector<std::string> entries;
    for (const auto& entry : entries_as_read)
        entries.push_back(expand_ligatures(entry));
    auto row_for = [&](std::string documents) {
        return Table::Row{identity.client_number,
                          Cell(identity.file_name),
                          cleaned(identity.taxpayer_first_name),
                          cleaned(identity.taxpayer_last_name),
                          cleaned(identity.taxpayer_email),
                          cleaned(identity.spouse_first_name),
                          cleaned(identity.spouse_last_name),
                          cleaned(identity.spouse_email),
                          Cell(std::move(documents))};
    };
    if (single_row) {
        std::string joined;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i)
                joined += '\n';
            joined += apply_label_style(entries[i], suppress_doc_label, style);
        }
        Table t(columns);
        t.append_row(row_for(std::move(joined)));
        return t;
    }
    if (entries.empty())
        return Table();
    Table t(columns);
    for (const auto& entry : entries)
        t.append_row(row_for(apply_label_style(entry, suppress_doc_label, style)));
    return t;
}

}  // namespace corvane
