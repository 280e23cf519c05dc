#include "main/run_report.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <spdlog/fmt/fmt.h>

#include "base/logging.h"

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
    std::tm utc{};
    gmtime_r(&seconds, &utc);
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
    return json{{"program", "corvane-exporter"},
                {"version", logging::version},
                {"product", frame.product},
                {"folder", frame.folder},
                {"mapping", result.mapping ? json{{"path", result.mapping->path.string()},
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
    std::string name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return "cannot create a file in " + folder.string() + ": " + error_text(errno);
    const std::string temp_path(temp.data());
    const auto fail = [&](const std::string& what) -> std::optional<std::string> {
        const int error = errno;
        ::close(fd);
        ::unlink(temp_path.c_str());
        return what + " " + path.string() + ": " + error_text(error);
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write");
        done += static_cast<std::size_t>(n);
    }
    // mkstemp makes the file readable by its owner only; a report is an ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0)
        return fail("cannot write");
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp_path.c_str());
        return "cannot write " + path.string() + ": " + error_text(error);
    }
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp_path.c_str());
        return "cannot write " + path.string() + ": " + error_text(error);
    }
    return std::nullopt;
}

}  // namespace corvane
