#include "main/run.h"

#include <cstdint>
#include <exception>
#include <filesystem>

#include <spdlog/fmt/fmt.h>

#include "base/logging.h"
#include "main/export.h"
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

// The year test's reason for skipping an organizer.
std::string skip_reason(const std::optional<std::string>& year, const std::string& year_version) {
    if (!year)
        return "no tax year found";
    return "tax year " + *year + " is later than " + year_version;
}

// Copies what the reader found into the organizer's record.
void take_from_reader(OrganizerRecord& record, const OrganizerReader& reader) {
    record.client_number = reader.client_number_text();
    record.year = reader.year;
    record.pages_detail = reader.pages_detail;
}

// Shows an outcome and keeps it in the run's result.
void show_outcome(RunView& view, RunResult& result, const std::string& message,
                  const std::string& toggle) {
    result.message = message;
    result.toggle = toggle;
    view.update_current_message(message, toggle);
}

// The per-product loop and what follows the last file.
void process_organizers(const ProductEntry& product, const std::vector<std::string>& pdf_files,
                        const std::string& organizer_location, RunView& view, RunResult& result) {
    auto log = logging::root();
    document_list documents_dataframe;
    std::vector<std::string> error_list;
    if (product.client_counter) {
        documents_dataframe.change_column_name("Client Number", "Client Counter");
    }

    const std::size_t total = pdf_files.size();
    std::int64_t count = 0;
    // Later files are opened and extracted on other threads while this loop reads in order.
    auto read_ahead = std::make_unique<DocumentPrefetcher>(organizer_location, pdf_files);
    for (const auto& file : pdf_files) {
        if (view.stop_requested()) {
            log->info("Run stopped before {}; nothing is written", file);
            return;
        }
        ++count;
        result.organizers.push_back(OrganizerRecord{});
        OrganizerRecord& record = result.organizers.back();
        record.file = file;
        view.update_current_message(fmt::format("Processing {} of {}: {}", count, total, file), "");
        const std::vector<std::string> selection = view.get_checkbox_filter_pages();

        if (!product.reader_log_name.empty()) {
            log->info("Creating {} Organizer Instance for {}", product.reader_log_name, file);
        }
        std::unique_ptr<OrganizerReader> reader;
        try {
            reader = product.construct(&view, file, organizer_location, selection);
        } catch (const std::exception& e) {
            error_list.push_back(std::string("Error: ") + e.what());
            record.reason = e.what();
            log->error("Reading {} failed: {}", file, e.what());
            continue;
        }
        try {
            record.pages = reader->page_count();
        } catch (const std::exception&) {
            // The page walk reports what is wrong with the document.
        }
        if (!product.reader_log_name.empty()) {
            log->info("Processing Document from {} Organizer: {}", product.reader_log_name, file);
        }

        // A reader that fails after its construction costs only its own file, like one that
        // cannot be constructed.
        try {
            // The version year is read at the year test, before or after the page walk.
            std::string year_version;
            const auto year_test = [&] {
                year_version = view.year_version();
                if (year_is_accepted(reader->year, year_version))
                    return true;
                take_from_reader(record, *reader);
                record.status = OrganizerStatus::skipped;
                record.reason = skip_reason(reader->year, year_version);
                return false;
            };
            if (product.year_test_before_pages && !year_test())
                continue;
            reader->process_document_from_organizer();
            dump(*reader, product.dump_after_pages);
            if (!product.year_test_before_pages && !year_test())
                continue;
            product.clean_up(*reader);
            dump(*reader, product.dump_after_clean_up);
            const bool single_row = view.output_format() == one_line_per_organizer;
            const bool suppress = view.supress_doc_label_checkbox();
            Table rows = product.rows(*reader, single_row, suppress, prior_year(year_version));
            if (product.client_counter && rows.has_column("Client Counter")) {
                rows.set_column("Client Counter", Cell(count));
            }
            documents_dataframe.add_row(rows);
            take_from_reader(record, *reader);
            record.status = OrganizerStatus::read;
            record.entries = reader->entry_count;
            dump(*reader, product.dump_after_rows);
        } catch (const std::exception& e) {
            error_list.push_back(std::string("Error: ") + e.what());
            take_from_reader(record, *reader);
            record.status = OrganizerStatus::failed;
            record.reason = e.what();
            record.entries = 0;
            log->error("Reading {} failed: {}", file, e.what());
        }
    }
    read_ahead.reset();
    if (view.stop_requested()) {
        log->info("Run stopped after the last file; nothing is written");
        return;
    }

    if (documents_dataframe.documents.is_empty()) {
        show_outcome(view, result, error_message_no_data_found, "error");
        if (product.no_data_ends_run)
            return;
    } else {
        std::pair<std::string, std::string> outcome;
        try {
            outcome = export_data(documents_dataframe, view, &result.files_written);
        } catch (const std::exception& e) {
            log->error("Export failed: {}", e.what());
            outcome = {std::string("Error: ") + e.what(), "error"};
        }
        auto& [message, toggle] = outcome;
        if (!error_list.empty()) {
            message += "\n\n" + join_lines(error_list);
            toggle = "error";
        }
        show_outcome(view, result, message, toggle);
    }
    view.set_closing_message(closing_message());
}

}  // namespace

std::string closing_message() {
    return std::string("\nThank you for using the Corvane Organizer Excel Exporter.\n") +
           "If you need more customized automation, please contact us at " +
           support_contact_address + ".\n";
}

std::vector<std::string> list_pdf_files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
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

bool year_is_accepted(const std::optional<std::string>& year, const std::string& year_version) {
    return year.has_value() && !(*year > year_version);
}

RunResult handler_preparing_data(RunView& view) {
    auto log = logging::root();
    RunResult result;
    view.set_run_buttons_enabled(false);
    ButtonsReleased release(view);
    try {
        const std::string product_text = view.product();
        const std::string organizer_location = view.organizer_location();
        const std::vector<std::string> pdf_files = list_pdf_files(organizer_location);
        log->info("Processing Organizers for {}", product_text);
        const ProductEntry* product = product_for_window_text(product_text);
        if (product == nullptr || !product->construct)
            return result;
        process_organizers(*product, pdf_files, organizer_location, view, result);
    } catch (const std::exception& e) {
        // The folder vanished, or the view itself failed: show it rather than end silently.
        log->error("The run failed: {}", e.what());
        try {
            show_outcome(view, result, std::string("Error: ") + e.what(), "error");
        } catch (const std::exception&) {
        }
    }
    return result;
}

}  // namespace corvane
