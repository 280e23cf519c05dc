#pragma once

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
std::pair<std::string, std::string> export_data(document_list& documents_dataframe, RunView& view,
                                                std::vector<std::string>* written = nullptr);

}  // namespace corvane
