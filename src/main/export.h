#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/run_view.h"
#include "resources/zov_document_list.h"

namespace corvane {

// The prefix used when the prefix entry is empty.
inline constexpr const char* document_file_name_override_placeholder = "Document Request List";

// The file-name prefix from the entry's text: each of the nine characters <>:"/\|?* becomes "_",
// and so does each leading dot, so that no prefix hides the file ("..", ".list"); nothing else
// changes (blanks at the ends stay). An empty entry gives the placeholder.
std::string clean_file_name_prefix(const std::string& entry_text);

// Writes the run's list under the names and in the layout that the view's options give, and
// returns the message and style to show. With the time stamp on, a file that has a name already
// (a run that ended in the same second) is never replaced: the list takes the first free name
// "{name} (2)", "{name} (3)", ... taken in one step, and the message and `written` name that
// file. Without the time stamp an existing list of the name is replaced. The style is "strong"
// on success, also when an empty sheet of the extra workbook was skipped (a note line below the
// message); "error" when a file was open (the per-client layout stops at that client, the
// earlier files stay), when a file could not be written (the per-client layout names it on a
// line of its own and writes the other clients), or when the list was written but the extra
// workbook, or something of it, could not be copied (the writer's warning on a line below the
// success message). A cell cut to the workbook's limit
// adds its warning line below and leaves the style as it is. The layout "One line per
// organizer" leaves the list sorted with its "length" column. The path of every file written is
// added to `written` when given, in the order written. Before each file is moved into place the
// view's may_write_output is asked; when it says no, that file is not written, the export ends
// there and the message and style are both empty (files written before it stay in `written`).
//
// With a ListWriter that took the run's rows, the files it wrote while the organizers were read
// are used where they are the files this export writes: the options read now are those it was
// started with (an option changed during the run is honoured by writing here instead), and each
// file is complete without a failure (a failure is met again here, under the file's own name).
class ListWriter;
std::pair<std::string, std::string> export_data(document_list& documents_dataframe, RunView& view,
                                                std::vector<std::string>* written = nullptr,
                                                ListWriter* writer = nullptr);

// What export_data writes, from the view's options and the clock at the time it is made.
struct ExportPlan {
    std::string prefix;      // clean_file_name_prefix of the entry
    std::string time_stamp;  // " {seconds}", or empty without the time stamp
    std::string layout;
    std::string file_type;
    std::optional<std::string> extra_sheets;
    bool bold_labels = false;
    std::string folder;

    static ExportPlan from(RunView& view);
    // The same files and contents, the time stamp's seconds aside.
    bool same_files_as(const ExportPlan& other) const;
    bool per_client() const;
    bool sorted() const;  // "One line per organizer": written at the end, sorted by length
    // The list's path without its suffix, and a client's.
    std::string list_path() const;
    std::string client_path(const std::string& file_name) const;
};

// Writes the list, or each client's file, under its temporary name while the organizers are
// read, on a thread of its own, so that little is left to write after the last organizer: the
// rows of each organizer are handed over (`add`) in listing order, as they go to the list. The
// files are named and moved into place by export_data only, in the order and under the rules it
// describes; a run that ends without it (stopped, nothing to write, a failure) leaves no file
// and no temporary file. A client's file is written once its organizer is read; a client whose rows
// came from more than one organizer (two PDFs of one name) is written again by export_data from
// the list. Nothing is started for the layout sorted by length, which can only be written at the
// end.
class ListWriter {
  public:
    static std::unique_ptr<ListWriter> start(document_list& documents, RunView& view);
    ~ListWriter();
    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;

    // The rows of `documents` from `first` on: one organizer's, just added to the list.
    void add(std::size_t first);

    // Waits until every row handed over is written (export_data calls it).
    void drain();

    const ExportPlan& plan() const;

  private:
    struct State;
    explicit ListWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    friend std::pair<std::string, std::string> export_data(document_list&, RunView&,
                                                           std::vector<std::string>*, ListWriter*);
};

}  // namespace corvane
