/*
 * Turns a run's result into counts, a one-line summary and a JSON report, and writes that report
 * to a given destination. run_report builds the document from the frame and the result,
 * run_report_text repairs its texts and serializes it, and write_report takes the finished text
 * and chooses between the given stream, a direct write and a temporary file. The functions share
 * no state. A failed write comes back as a text, and an empty optional means that the report was
 * written.
 */
#include "main/run_report.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include <spdlog/fmt/fmt.h>

#include "base/logging.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "workbook/temporary_output.h"

namespace corvane {

namespace {

using json = nlohmann::ordered_json;

json text_or_null(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// Where an entry was read: the page and form, the mapped field, and the form field or the point.
json entry_json(const EntryRecord& record) {
    json entry{{"entry", record.entry}};
    const auto& source = record.source;
    entry["page"] = source ? json(source->page) : json(nullptr);
    entry["form_id"] = source ? text_or_null(source->form_id) : json(nullptr);
    entry["field"] = source && !source->field.empty() ? json(source->field) : json(nullptr);
    entry["form_field"] =
        source && !source->form_field.empty() ? json(source->form_field) : json(nullptr);
    // Set to null first so that the member exists for every entry; a source with a point then
    // replaces the value in the same place.
    entry["point"] = nullptr;
    if (source && source->point) {
        entry["point"] = json{{"origin_coordinate", source->point->origin_coordinate},
                              {"bbox_x", source->point->bbox_x},
                              {"bbox_y", source->point->bbox_y}};
    }
    return entry;
}

json organizer_json(const OrganizerRecord& record) {
    // Made as an array from the start: a plain json value is null, and would stay null for an
    // organizer without page details.
    json pages_detail = json::array();
    for (const auto& page : record.pages_detail) {
        pages_detail.push_back(json{
            {"page", page.page}, {"form_id", text_or_null(page.form_id)}, {"read", page.read}});
    }
    json entries_detail = json::array();
    for (const auto& entry : record.entries_detail)
        entries_detail.push_back(entry_json(entry));
    return json{{"file", record.file},
                {"status", status_name(record.status)},
                {"reason", text_or_null(record.reason)},
                {"client_number", text_or_null(record.client_number)},
                {"year", text_or_null(record.year)},
                {"pages", record.pages ? json(*record.pages) : json(nullptr)},
                {"entries", record.entries},
                {"pages_detail", std::move(pages_detail)},
                {"entries_detail", std::move(entries_detail)}};
}

namespace fs = std::filesystem;

// Every text of `value` as valid UTF-8.
void make_valid_utf8(json& value) {
    // Walks arrays and objects down to their strings and changes them in place. Iterating over an
    // object gives its values, so member names are not touched here.
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (!is_valid_utf8(text))
            text = valid_utf8(text);
    } else if (value.is_structured()) {
        for (auto& member : value)
            make_valid_utf8(member);
    }
}

// Follows `path` through its links, one by one, to the name of the file it points to (which
// need not exist). `open_file` is set when a link on the way leads into /proc: a link to an open
// file of the process (/dev/stdout, /dev/fd/1), which names that open file rather than a place
// in a folder.
fs::path followed_links(const fs::path& given, bool& open_file) {
    std::error_code ec;
    fs::path path = fs::absolute(given, ec);
    // The bound ends a circle of links, such as a to b to a; the path reached by then is returned.
    for (int links = 0; links < 40; ++links) {
        // Only the folder is resolved here, since resolving the whole path would jump over the
        // links in between. If /dev/stdout points to /proc/self/fd/1, that folder becomes one like
        // /proc/1234/fd, and the test below sees the prefix before the next step leaves it. When
        // the folder cannot be resolved, the path stays as it is.
        const fs::path folder = fs::canonical(path.parent_path(), ec);
        if (!ec)
            path = folder / path.filename();
        if (path.string().rfind("/proc/", 0) == 0)
            open_file = true;
        // A name that does not exist is no link either, so the walk ends there and a missing file
        // keeps its name.
        if (!fs::is_symlink(fs::symlink_status(path, ec)))
            break;
        const fs::path target = fs::read_symlink(path, ec);
        if (ec)
            break;
        // A relative target counts from the link's own folder: /a/link to ../b/r.json gives
        // /a/../b/r.json, which the next pass makes /b/r.json.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

// Writes `text` at the end of what the open `path` holds: a terminal, a pipe, an open file.
std::optional<std::string> write_directly(const std::string& path, const std::string& text) {
    const int fd = platform::open_to_append(platform::path_from_utf8(path));
    if (fd < 0)
        return "cannot open " + one_line(path) + ": " + std::strerror(errno);
    if (const int error = platform::write_all(fd, text); error != 0) {
        platform::close_file(fd);
        return "cannot write " + one_line(path) + ": " + std::strerror(error);
    }
    // Some file systems report a failed write only on closing, so this result counts as well.
    if (const int error = platform::close_file(fd); error != 0)
        return "cannot write " + one_line(path) + ": " + std::strerror(error);
    return std::nullopt;
}

}  // namespace

// Pages and entries are added for organizers that were read: a skipped one of 12 pages adds 1 to
// skipped and nothing to pages. An unknown page count adds 0.
RunCounts count_run(const RunResult& result) {
    RunCounts counts;
    for (const auto& organizer : result.organizers) {
        switch (organizer.status) {
            case OrganizerStatus::read:
                ++counts.read;
                counts.entries += organizer.entries;
                counts.pages += static_cast<std::size_t>(organizer.pages.value_or(0));
                break;
            case OrganizerStatus::skipped:
                ++counts.skipped;
                break;
            case OrganizerStatus::failed:
                ++counts.failed;
                break;
        }
    }
    return counts;
}

std::string summary_line(const RunCounts& counts, double seconds) {
    return fmt::format("{} read, {} skipped, {} failed; {} entries from {} pages in {:.1f} s",
                       counts.read, counts.skipped, counts.failed, counts.entries, counts.pages,
                       seconds);
}

std::string iso8601_utc(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const std::tm utc = platform::utc_time(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

nlohmann::ordered_json run_report(const RunReportFrame& frame, const RunResult& result) {
    const RunCounts counts = count_run(result);
    json organizers = json::array();
    for (const auto& record : result.organizers)
        organizers.push_back(organizer_json(record));
    // An empty style means that no outcome was shown, so both members are null then, whatever the
    // message holds.
    json outcome{{"message", result.toggle.empty() ? json(nullptr) : json(result.message)},
                 {"style", result.toggle.empty() ? json(nullptr) : json(result.toggle)}};
    json summary{{"read", counts.read},     {"skipped", counts.skipped},
                 {"failed", counts.failed}, {"entries", counts.entries},
                 {"pages", counts.pages},   {"seconds", frame.seconds}};
    return json{
        {"program", "corvane-exporter"},
        {"version", logging::version},
        {"product", frame.product},
        {"folder", frame.folder},
        {"mapping", result.mapping ? json{{"path", platform::utf8_path(result.mapping->path)},
                                          {"sha256", result.mapping->sha256}}
                                   : json(nullptr)},
        {"options", frame.options},
        {"started", iso8601_utc(frame.started)},
        {"ended", iso8601_utc(frame.ended)},
        {"status", run_end_name(frame.end)},
        {"reason", text_or_null(frame.reason)},
        {"outcome", std::move(outcome)},
        {"exit_status", frame.exit_status},
        {"summary", std::move(summary)},
        {"files_written", result.files_written},
        {"organizers", std::move(organizers)}};
}

const char* run_end_name(RunEnd end) {
    switch (end) {
        case RunEnd::finished:
            return "finished";
        case RunEnd::interrupted:
            return "interrupted";
        case RunEnd::failed:
            break;
    }
    return "failed";
}

std::string run_report_text(const RunReportFrame& frame, const RunResult& result) {
    json report = run_report(frame, result);
    // Comes before dump, whose own handler would put replacement characters for bad bytes and lose
    // what they stood for.
    make_valid_utf8(report);
    // The texts are valid now; `replace` is a second guard that no text can make dump throw.
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<std::string> write_report(const std::string& destination, const std::string& text,
                                        std::ostream& out) {
    if (destination == "-") {
        out << text << std::flush;
        // Tested after the flush, as text still in the buffer has not had the chance to fail.
        if (!out)
            return std::string("cannot write to standard output");
        return std::nullopt;
    }
    bool open_file = false;
    const fs::path given = platform::path_from_utf8(destination);
    const fs::path file = followed_links(given, open_file);
    const platform::OutputKind kind = platform::output_kind(given);
    // A regular file reached through an open descriptor, such as redirected standard output, is
    // written in place: a rename would put a new file under the name while the descriptor went on
    // pointing to the old one.
    if (kind == platform::OutputKind::stream || (open_file && kind == platform::OutputKind::file))
        return write_directly(destination, text);
    if (kind == platform::OutputKind::other)
        return one_line(destination) + " is not a file, a terminal or a pipe";
    // Built for the resolved name, so that the final step replaces the file and not the link to
    // it.
    TemporaryOutput output;
    auto failure = output.create(file);
    if (!failure)
        failure = output.write_all(text);
    if (!failure)
        failure = output.commit();
    if (failure && failure->rfind(write_error_prefix, 0) == 0)
        failure->erase(0, write_error_prefix.size());
    return failure;
}

}  // namespace corvane
