#include "main/run.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <tuple>

#include <spdlog/fmt/fmt.h>

#include "base/logging.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "main/export.h"
#include "main/mapping_check.h"
#include "main/products.h"
#include "reading/document_prefetch.h"
#include "resources/zov_document_list.h"

namespace corvane {

namespace {

const char* const one_line_per_organizer = "One line per organizer";

// Enables the two buttons again however the run ends.
class ButtonsReleased {
  public:
    explicit ButtonsReleased(RunView& view) : view_(view) {}
    ~ButtonsReleased() {
        try {
            view_.set_run_buttons_enabled(true);
        } catch (const std::exception& e) {
            logging::root()->error("Enabling the buttons after the run failed: {}", e.what());
        }
    }
    ButtonsReleased(const ButtonsReleased&) = delete;
    ButtonsReleased& operator=(const ButtonsReleased&) = delete;

  private:
    RunView& view_;
};

void dump(OrganizerReader& reader, DumpWhen when) {
    if (when == DumpWhen::always || (when == DumpWhen::when_debug && logging::debug_enabled())) {
        reader.print_all_data_in_self();
    }
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty())
            text += "\n";
        text += line;
    }
    return text;
}

// The year before `year_version` as text ("2024" gives "2023"); a year that is no number stays.
std::string prior_year(const std::string& year_version) {
    try {
        std::size_t used = 0;
        const int year = std::stoi(year_version, &used);
        if (used == year_version.size())
            return std::to_string(year - 1);
    } catch (const std::exception&) {
    }
    return year_version;
}

// True when the reader's rows hold no entry: no row at all (one line per entry), or rows whose
// "Documents" are all empty (one line per organizer).
bool holds_no_entry(const Table& rows) {
    if (!rows.has_column("Documents"))
        return true;
    for (const auto& cell : rows.column_values("Documents")) {
        if (!cell.text_form().empty())
            return false;
    }
    return true;
}

// The outcome lines of the organizers that were skipped or gave no entry, at most
// outcome_lines_shown of them and a line that counts the rest. Failures have their lines
// above the export message already.
std::vector<std::string> unread_lines(const std::vector<OrganizerRecord>& organizers,
                                      RunView& view) {
    std::vector<std::string> lines;
    std::size_t more = 0;
    for (const auto& record : organizers) {
        if (record.status == OrganizerStatus::failed)
            continue;
        const auto line = outcome_line(record);
        if (!line)
            continue;
        if (lines.size() < outcome_lines_shown)
            lines.push_back(*line);
        else
            ++more;
    }
    if (more > 0)
        lines.push_back(view.more_outcome_lines(more));
    return lines;
}

// "{file} holds the organizers of {n} clients (from pages {a}, {b}, …); save each client's
// organizer as its own file".
std::string several_clients_text(const std::string& file, const std::vector<int>& starts) {
    std::string pages;
    for (const int page : starts)
        pages += (pages.empty() ? "" : ", ") + std::to_string(page);
    return fmt::format(
        "{} holds the organizers of {} clients (from pages {}); save each client's organizer as "
        "its own file",
        file, starts.size(), pages);
}

// "pages 3, 4 could not be read; its list may be incomplete", or, when no page can be named,
// "part of it could not be read; ...".
std::string damage_text(const DocumentDamage& damage) {
    if (damage.pages.empty())
        return "part of it could not be read; its list may be incomplete";
    std::string pages;
    for (const int page : damage.pages)
        pages += (pages.empty() ? "" : ", ") + std::to_string(page + 1);
    return fmt::format("pages {} could not be read; its list may be incomplete", pages);
}

// Copies what the reader found into the organizer's record; the details only when kept.
void take_from_reader(OrganizerRecord& record, const OrganizerReader& reader, bool details) {
    record.client_number = reader.client_number_text();
    record.year = reader.year;
    if (details) {
        record.pages_detail = reader.pages_detail;
        record.entries_detail = reader.entries_detail;
    }
}

// The line of the outcome for a mapping file that lacks forms the reader reads (a copy made
// for an older version of the program): the pages of those forms are never read.
std::optional<std::string> lacking_forms_line(const ProductEntry& product,
                                              const MappingFileUse& mapping) {
    std::vector<std::string> lacking;
    try {
        lacking = forms_the_reader_lacks(product, load_mapping_file(product.mapping_file));
    } catch (const std::exception&) {
        return std::nullopt;  // each organizer fails with the file's own message
    }
    if (lacking.empty())
        return std::nullopt;
    std::string forms;
    for (const auto& id : lacking)
        forms += (forms.empty() ? "\"" : ", \"") + id + "\"";
    return fmt::format(
        "Warning: the mapping file {} has no form {}, which the {} reader reads; pages of {} "
        "were not read. Check it with --check-mapping {}.",
        platform::utf8_path(mapping.path), forms, product.window_text,
        lacking.size() == 1 ? "that form" : "those forms", product.batch_name);
}

// The per-product loop and what follows the last file.
RunResult process_organizers(const ProductEntry& product, const std::vector<std::string>& pdf_files,
                             const std::string& organizer_location, RunView& view) {
    auto log = logging::root();
    RunResult result;
    document_list documents_dataframe;
    std::vector<std::string> error_list;
    if (product.client_counter) {
        documents_dataframe.change_column_name("Client Number", "Client Counter");
    }
    const auto failed = [&](OrganizerRecord& record, const std::string& failure) {
        // Every line names its file: a failure text that does not gets the name before it.
        const std::string text =
            failure.find(record.file) == std::string::npos ? record.file + ": " + failure : failure;
        error_list.push_back(std::string("Error: ") + one_line(text));
        log->error("Reading {} failed: {}", one_line(record.file), one_line(text));
        record.status = OrganizerStatus::failed;
        record.reason = text;
        record.problem = ReadProblem::none;
        record.entries = 0;
    };
    // Skipped, empty and damaged organizers are warnings in the log, so the support log lists
    // them all.
    const auto unread = [&](const OrganizerRecord& record) {
        if (const auto line = outcome_line(record))
            log->warn("{}", *line);
    };

    result.mapping = logged_mapping_file(product.mapping_file);
    const auto lacking = lacking_forms_line(product, *result.mapping);
    if (lacking)
        log->warn("{}", *lacking);

    const bool details = view.keeps_details();
    const std::size_t total = pdf_files.size();
    std::int64_t count = 0;
    // Later files are opened and extracted on other threads while this loop reads in order.
    auto read_ahead = std::make_unique<DocumentPrefetcher>(organizer_location, pdf_files);
    // The list is written while the organizers are read; the files are moved into place at the
    // export only.
    const auto writer = ListWriter::start(documents_dataframe, view);
    for (const auto& file : pdf_files) {
        if (view.stop_requested()) {
            log->info("Run stopped before {}; nothing is written", one_line(file));
            return result;
        }
        ++count;
        result.organizers.push_back(OrganizerRecord{});
        OrganizerRecord& record = result.organizers.back();
        record.file = file;
        view.file_started(static_cast<std::size_t>(count), total, file);
        const std::vector<std::string> selection = view.get_checkbox_filter_pages();

        if (!product.reader_log_name.empty()) {
            log->info("Creating {} Organizer Instance for {}", product.reader_log_name,
                      one_line(file));
        }
        std::unique_ptr<OrganizerReader> reader;
        try {
            reader = product.construct(&view, file, organizer_location, selection);
        } catch (const std::exception& e) {
            failed(record, e.what());
            continue;
        }
        try {
            record.pages = reader->page_count();
        } catch (const std::exception&) {
            // The page walk reports what is wrong with the document.
        }
        if (!product.reader_log_name.empty()) {
            log->info("Processing Document from {} Organizer: {}", product.reader_log_name,
                      one_line(file));
        }

        // A reader that fails after its construction costs only its own file, like one that
        // cannot be constructed.
        try {
            bool walked = false;
            const auto walk = [&] {
                if (walked)
                    return;
                walked = true;
                reader->process_document_from_organizer();
                dump(*reader, product.dump_after_pages);
            };
            // Several clients in one file: no row of it may go to any of them.
            const auto several_clients = [&] {
                const auto& starts = reader->client_start_pages();
                if (starts.size() < 2)
                    return false;
                take_from_reader(record, *reader, details);
                failed(record, several_clients_text(file, starts));
                return true;
            };
            // Damage is named before any other reason: it may be why nothing else was found.
            const auto note_damage = [&] {
                const DocumentDamage damage = reader->document().damage();
                if (damage.repaired && !damage.any())
                    log->info("{}: the cross-reference table was rebuilt; every page was read",
                              one_line(file));
                if (!damage.any())
                    return false;
                record.problem = ReadProblem::damaged;
                record.reason = damage_text(damage);
                return true;
            };
            const auto nothing_read = [&] {
                std::size_t recognised = 0;
                for (const auto& page : reader->pages_detail)
                    recognised += page.form_id ? 1 : 0;
                return nothing_read_reason(reader->document(), file, product.window_text,
                                           recognised, reader->reads_form_fields());
            };
            // The version year is read at the year test, before or after the page walk.
            std::string year_version;
            const auto year_test = [&] {
                year_version = view.year_version();
                if (year_is_accepted(reader->year, year_version))
                    return true;
                if (!reader->year) {
                    // Without a year, say why when the file is no organizer to read.
                    walk();
                    if (several_clients())
                        return false;
                    if (!note_damage()) {
                        if (const auto reason = nothing_read()) {
                            take_from_reader(record, *reader, details);
                            failed(record, *reason);
                            return false;
                        }
                    }
                }
                take_from_reader(record, *reader, details);
                record.status = OrganizerStatus::skipped;
                if (!reader->year && record.problem == ReadProblem::none &&
                    reader->client_start_pages().empty()) {
                    // Neither year nor identity page: a later part of a split organizer.
                    record.problem = ReadProblem::no_client_name;
                    record.reason = "no client name found; no tax year found";
                } else if (record.problem == ReadProblem::none) {
                    record.reason = reader->year ? fmt::format("tax year \"{}\" is later than {}",
                                                               *reader->year, year_version)
                                                 : std::string("no tax year found");
                }
                unread(record);
                return false;
            };
            if (product.year_test_before_pages && !year_test())
                continue;
            walk();
            if (!product.year_test_before_pages && !year_test())
                continue;
            if (several_clients())
                continue;
            product.clean_up(*reader);
            dump(*reader, product.dump_after_clean_up);
            const bool single_row = view.output_format() == one_line_per_organizer;
            const bool suppress = view.supress_doc_label_checkbox();
            Table rows = product.rows(*reader, single_row, suppress, prior_year(year_version));
            if (product.client_counter && rows.has_column("Client Counter")) {
                rows.set_column("Client Counter", Cell(count));
            }
            const bool no_entry = holds_no_entry(rows);
            const bool damaged = note_damage();
            if (no_entry && !damaged) {
                if (const auto reason = nothing_read()) {
                    take_from_reader(record, *reader, details);
                    failed(record, *reason);
                    continue;
                }
            }
            const std::size_t first_row = documents_dataframe.documents.row_count();
            documents_dataframe.add_row(rows);
            if (writer)
                writer->add(first_row);
            take_from_reader(record, *reader, details);
            record.status = OrganizerStatus::read;
            record.entries = no_entry ? 0 : reader->entry_count;
            if (!damaged && !reader->taxpayer_named) {
                record.problem = ReadProblem::no_client_name;
                record.reason = "no client name found";
            }
            dump(*reader, product.dump_after_rows);
            unread(record);
        } catch (const std::exception& e) {
            take_from_reader(record, *reader, details);
            failed(record, e.what());
        }
    }
    read_ahead.reset();
    if (!view.may_write_output()) {
        log->info("Run stopped after the last file; nothing is written");
        return result;
    }

    const std::vector<std::string> lines = unread_lines(result.organizers, view);
    const bool problems = std::any_of(
        result.organizers.begin(), result.organizers.end(), [](const OrganizerRecord& record) {
            return record.status != OrganizerStatus::failed && is_error(record);
        });
    if (documents_dataframe.documents.is_empty()) {
        // Nothing to write: the reasons are the outcome, whatever the product.
        result.message = error_message_no_data_found;
        result.toggle = "error";
        if (!error_list.empty())
            result.message += "\n\n" + join_lines(error_list);
    } else {
        try {
            std::tie(result.message, result.toggle) =
                export_data(documents_dataframe, view, &result.files_written, writer.get());
            if (result.message.empty() && result.toggle.empty()) {
                log->info("Run stopped during the export; {} files were written before the stop",
                          result.files_written.size());
                return result;
            }
        } catch (const std::exception& e) {
            log->error("Export failed: {}", e.what());
            result.message = std::string("Error: ") + e.what();
            result.toggle = "error";
        }
        if (!error_list.empty()) {
            result.message += "\n\n" + join_lines(error_list);
            result.toggle = "error";
        }
        if (problems)
            result.toggle = "error";
    }
    // Entries of every client may be missing: shown as an error, like a failed file.
    if (lacking) {
        result.message += "\n\n" + *lacking;
        result.toggle = "error";
    }
    if (!lines.empty())
        result.message += "\n\n" + join_lines(lines);
    view.update_current_message(result.message, result.toggle);
    view.set_closing_message(closing_message());
    return result;
}

}  // namespace

std::optional<std::string> outcome_line(const OrganizerRecord& record) {
    if (record.status != OrganizerStatus::failed) {
        if (record.problem == ReadProblem::damaged)
            return "Damaged: " + one_line(record.file) + " (" +
                   one_line(record.reason.value_or("")) + ")";
        if (record.problem == ReadProblem::no_client_name)
            return "No client name found: " + one_line(record.file);
    }
    switch (record.status) {
        case OrganizerStatus::read:
            if (record.entries > 0)
                return std::nullopt;
            return "No request items found: " + one_line(record.file);
        case OrganizerStatus::skipped:
            return "Skipped: " + one_line(record.file) + " (" +
                   one_line(record.reason.value_or("")) + ")";
        case OrganizerStatus::failed:
            break;
    }
    return "Error: " + one_line(record.reason.value_or(""));
}

bool is_error(const OrganizerRecord& record) {
    return record.status == OrganizerStatus::failed || record.problem != ReadProblem::none;
}

const char* status_name(OrganizerStatus status) {
    switch (status) {
        case OrganizerStatus::read:
            return "read";
        case OrganizerStatus::skipped:
            return "skipped";
        case OrganizerStatus::failed:
            break;
    }
    return "failed";
}

std::string processing_message(std::size_t number, std::size_t total, const std::string& file) {
    return fmt::format("Processing {} of {}: {}", number, total, one_line(file));
}

std::string RunView::more_outcome_lines(std::size_t more) {
    return fmt::format("… and {} more (see the log)", more);
}

void RunView::file_started(std::size_t number, std::size_t total, const std::string& file) {
    update_current_message(processing_message(number, total, file), "");
}

std::string closing_message() {
    return std::string("\nThank you for using the Corvane Organizer Excel Exporter.\n") +
           "If you need more customized automation, please contact us at " +
           support_contact_address + ".\n";
}

std::vector<std::string> list_pdf_files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::path_from_utf8(folder))) {
        std::string name = platform::utf8_path(entry.path().filename());
        if (name.size() < 4)
            continue;
        std::string suffix = name.substr(name.size() - 4);
        for (auto& c : suffix)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (suffix == ".pdf")
            names.push_back(std::move(name));
    }
    return names;
}

bool year_is_accepted(const std::optional<std::string>& year, const std::string& year_version) {
    return year.has_value() && !(*year > year_version);
}

RunResult handler_preparing_data(RunView& view) {
    auto log = logging::root();
    view.set_run_buttons_enabled(false);
    ButtonsReleased release(view);
    try {
        const std::string product_text = view.product();
        const std::string organizer_location = view.organizer_location();
        const std::vector<std::string> pdf_files = list_pdf_files(organizer_location);
        log->info("Processing Organizers for {}", product_text);
        const ProductEntry* product = product_for_window_text(product_text);
        if (product == nullptr || !product->construct)
            return {};
        return process_organizers(*product, pdf_files, organizer_location, view);
    } catch (const std::exception& e) {
        // The folder vanished, or the view itself failed: show it rather than end silently.
        log->error("The run failed: {}", e.what());
        RunResult failed;
        failed.message = std::string("Error: ") + e.what();
        failed.toggle = "error";
        try {
            view.update_current_message(failed.message, failed.toggle);
        } catch (const std::exception&) {
        }
        return failed;
    }
    return {};
}

}  // namespace corvane
