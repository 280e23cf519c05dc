#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reading/point_lookup.h"
#include "table/table.h"

namespace corvane {

// The nine columns of the document request list, in order.
const std::vector<std::string>& document_list_columns();
// The same with "Client Counter" in place of "Client Number" (Drake).
const std::vector<std::string>& drake_document_list_columns();

// How shown labels are written: Drake, CCH and Lacerte turn every "|" into ":"; UltraTax turns
// every "| " into ": ".
enum class LabelStyle { every_bar, bar_and_blank };

// Applies the label rule to one entry "{label}| {name}": with `suppress_doc_label` the text after
// the first "| " (an entry without "| " stays whole); otherwise the style's replacement.
std::string apply_label_style(const std::string& entry, bool suppress_doc_label, LabelStyle style);

// The name of an item as its entry shows it: the cell's text with white space cleaned
// (clean_white_space). Nothing when the cell is missing or holds no more than white space: such
// an item gives no entry.
std::optional<std::string> entry_name(const Cell& cell);

// The identity cells of every row of one organizer. Missing e-mail addresses stay missing.
struct ClientIdentity {
    Cell client_number;  // "" for Drake: the run fills the counter
    std::string file_name;
    Cell taxpayer_first_name, taxpayer_last_name, taxpayer_email;
    Cell spouse_first_name, spouse_last_name, spouse_email;
};

// `text` with the ligature characters U+FB00 to U+FB06 written as their letters (ff, fi, fl,
// ffi, ffl, long s + t, st): page text keeps ligatures as printed, and an e-mail address
// holding one does not work.
std::string expand_ligatures(const std::string& text);

// Builds the rows of one organizer from entries in the reader's order, before labels are
// applied. Identity cells that hold text are cleaned of white space (clean_white_space);
// ligatures in them and in the entries are expanded (expand_ligatures).
// `single_row`: one row whose "Documents" joins all entries with "\n" ("" for none). Otherwise one
// row per entry, and a table with no rows and no columns when there is none.
Table build_document_rows(const ClientIdentity& identity, const std::vector<std::string>& entries,
                          bool single_row, bool suppress_doc_label, LabelStyle style,
                          const std::vector<std::string>& columns = document_list_columns());

// Where a value that may become a document entry was read.
struct EntrySource {
    int page = 0;                        // 1-based
    std::optional<std::string> form_id;  // the form recognised on the page
    std::string field;                   // the mapped field's `field_name`
    std::string form_field;              // the PDF form field read; "" for page text
    std::optional<PointRecord> point;    // the point looked up; nothing for a form field
    std::string value;                   // the text read, cleaned of white space
};

// One document entry as the list shows it, and the source it was read from.
struct EntryRecord {
    std::string entry;
    std::optional<EntrySource> source;
};

// Traces each entry ("{label}| {name}", "{label}: {name}" or a document's name alone, before
// labels are applied) to the source it was built from: one whose value is the entry's name or
// its whole text (a `[[YEAR]]` in a value stands for any year), else one whose value stands in
// the name as whole words (a name continued over several lines, a payer with its account). Of
// equal candidates the one not yet given to another entry wins, then one whose field names the
// entry's label, then the first noted. An entry that matches nothing has no source.
std::vector<EntryRecord> trace_entries(const std::vector<std::string>& entries,
                                       const std::vector<EntrySource>& sources,
                                       bool suppress_doc_label, LabelStyle style);

}  // namespace corvane
