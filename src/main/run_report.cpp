#include "main/run_report.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <spdlog/fmt/fmt.h>

#include "base/logging.h"
#include "base/platform.h"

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
    entry["point"] = nullptr;
    if (source && source->point) {
        entry["point"] = json{{"origin_coordinate", source->point->origin_coordinate},
                              {"bbox_x", source->point->bbox_x},
                              {"bbox_y", source->point->bbox_y}};
    }
    return entry;
}

json organizer_json(const OrganizerRecord& record) {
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

std::string error_text(int error) {
    return std::strerror(error);
}

}  // namespace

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
        {"outcome", std::move(outcome)},
        {"exit_status", frame.exit_status},
        {"summary", std::move(summary)},
        {"files_written", result.files_written},
        {"organizers", std::move(organizers)}};
}

std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 const std::string& text) {
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    const std::string shown = platform::utf8_path(path);
    std::string temp_path =
        platform::utf8_path(folder / ("." + platform::utf8_path(path.filename()) + ".XXXXXX"));
    const int fd = platform::create_unique_file(temp_path);
    if (fd < 0)
        return "cannot create a file in " + platform::utf8_path(folder) + ": " + error_text(errno);
    const auto remove_temp = [&] {
        std::error_code ec;
        std::filesystem::remove(platform::path_from_utf8(temp_path), ec);
    };
    const auto fail = [&](int error) -> std::optional<std::string> {
        ::close(fd);
        remove_temp();
        return "cannot write " + shown + ": " + error_text(error);
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(errno);
        done += static_cast<std::size_t>(n);
    }
    // A new file is made readable by its owner only; a report is an ordinary file.
    if (const int error = platform::set_new_file_mode(fd))
        return fail(error);
    if (const int error = platform::sync_file(fd))
        return fail(error);
    if (::close(fd) != 0) {
        const int error = errno;
        remove_temp();
        return "cannot write " + shown + ": " + error_text(error);
    }
    if (const int error = platform::replace_file(platform::path_from_utf8(temp_path), path)) {
        remove_temp();
        return "cannot write " + shown + ": " + error_text(error);
    }
    return std::nullopt;
}

}  // namespace corvane
