#include "reading/document_entries.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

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

namespace corvane {

namespace {

const std::string year_placeholder = "[[YEAR]]";

// `text` is made of `pieces` (a value cut at its "[[YEAR]]"s, so at least two) with any run
// of characters between each two.
bool equals_pieces(const std::vector<std::string>& pieces, const std::string& text) {
    if (!text.starts_with(pieces.front()) || !text.ends_with(pieces.back()) ||
        text.size() < pieces.front().size() + pieces.back().size())
        return false;
    std::size_t at = pieces.front().size();
    const std::size_t end = text.size() - pieces.back().size();
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        at = text.find(pieces[i], at);
        if (at == std::string::npos || at + pieces[i].size() > end)
            return false;
        at += pieces[i].size();
    }
    return true;
}

// `value` stands in `text` as whole words: at its start or after a blank, and at its end or
// before a blank.
bool holds_as_words(const std::string& text, const std::string& value) {
    for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at + 1)) {
        const std::size_t end = at + value.size();
        if ((at == 0 || text[at - 1] == ' ') && (end == text.size() || text[end] == ' '))
            return true;
    }
    return false;
}

// The first word of `text` from `at`: up to the next blank or the end (maybe empty).
std::string_view word_at(std::string_view text, std::size_t at) {
    const std::size_t end = text.find(' ', at);
    return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// The sources by value and by the first word of their value, so that an entry looks only at
// the sources that can match it rather than at every one.
class SourceIndex {
  public:
    explicit SourceIndex(const std::vector<EntrySource>& sources) : pieces_(sources.size()) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const std::string_view value = sources[i].value;
            if (value.find(year_placeholder) != std::string_view::npos) {
                with_placeholder_.push_back(i);
                pieces_[i] = split_at(sources[i].value, year_placeholder);
            }
            by_value_[value].push_back(i);
            by_first_word_[word_at(value, 0)].push_back(i);
        }
    }

    // In order, the sources that may match an entry with this `name` and `whole` text: those
    // whose value is either, those with a "[[YEAR]]", and those whose value's first word
    // starts a word of `name` (the only ones that can stand in it as whole words).
    const std::vector<std::size_t>& candidates(const std::string& name, const std::string& whole) {
        found_.clear();
        add(by_value_, name);
        add(by_value_, whole);
        found_.insert(found_.end(), with_placeholder_.begin(), with_placeholder_.end());
        for (std::size_t at = 0; at <= name.size() && !name.empty();) {
            add(by_first_word_, word_at(name, at));
            const std::size_t blank = name.find(' ', at);
            if (blank == std::string::npos)
                break;
            at = blank + 1;
        }
        std::sort(found_.begin(), found_.end());
        found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
        return found_;
    }

    // The value of source `i` cut at its "[[YEAR]]"s; empty for a value without one.
    const std::vector<std::string>& pieces(std::size_t i) const { return pieces_[i]; }

  private:
    using Map = std::unordered_map<std::string_view, std::vector<std::size_t>>;
    void add(const Map& map, std::string_view key) {
        if (const auto it = map.find(key); it != map.end())
            found_.insert(found_.end(), it->second.begin(), it->second.end());
    }

    Map by_value_;
    Map by_first_word_;
    std::vector<std::size_t> with_placeholder_;
    std::vector<std::vector<std::string>> pieces_;
    std::vector<std::size_t> found_;
};

}  // namespace

std::vector<EntryRecord> trace_entries(const std::vector<std::string>& entries,
                                       const std::vector<EntrySource>& sources,
                                       bool suppress_doc_label, LabelStyle style) {
    // A value of one or two characters (a TSJ letter, a row number) names nothing by itself.
    constexpr std::size_t shortest_part = 3;
    std::vector<bool> used(sources.size(), false);
    SourceIndex index(sources);
    // `value` equals `text`, a "[[YEAR]]" in `value` standing for any run of characters.
    const auto equals_with_placeholder = [&index](std::size_t source, const std::string& value,
                                                  const std::string& text) {
        const auto& pieces = index.pieces(source);
        return pieces.empty() ? value == text : equals_pieces(pieces, text);
    };
    std::vector<EntryRecord> records;
    records.reserve(entries.size());
    for (const auto& entry : entries) {
        std::string label, name;
        for (const char* joiner : {"| ", ": "}) {
            const auto at = entry.find(joiner);
            if (at != std::string::npos) {
                label = entry.substr(0, at);
                name = clean_white_space(entry.substr(at + 2));
                break;
            }
        }
        const std::string whole = clean_white_space(entry);
        const auto names_label = [&](const EntrySource& source) {
            return !source.field.empty() && label.find(source.field) != std::string::npos;
        };
        std::optional<std::size_t> best;
        int best_score = 0;
        for (const std::size_t i : index.candidates(name, whole)) {
            const std::string& value = sources[i].value;
            int score = 0;
            if ((!name.empty() && equals_with_placeholder(i, value, name)) ||
                equals_with_placeholder(i, value, whole))
                score = 4;
            else if (value.size() >= shortest_part && !name.empty() && holds_as_words(name, value))
                score = 2;
            if (score == 0)
                continue;
            score += used[i] ? 0 : 1;
            // Within one score, a source whose field names the label wins.
            if (!best || score > best_score ||
                (score == best_score && names_label(sources[i]) && !names_label(sources[*best]))) {
                best = i;
                best_score = score;
            }
        }
        EntryRecord record;
        record.entry = apply_label_style(entry, suppress_doc_label, style);
        if (best) {
            used[*best] = true;
            record.source = sources[*best];
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace corvane
