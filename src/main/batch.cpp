#include "main/batch.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <spdlog/fmt/fmt.h>

#include "base/logging.h"
#include "base/platform.h"
#include "main/batch_display.h"
#include "main/products.h"
#include "main/run.h"
#include "main/run_report.h"
#include "main/run_view.h"
#include "reading/document_prefetch.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

const std::vector<std::string>& layout_texts() {
    static const std::vector<std::string> texts = {"One line per entry", "One line per organizer",
                                                   "Separate Excel Files By Each Client"};
    return texts;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "entry", "organizer", "client" or a layout text of the window (any case).
std::optional<std::string> layout_for(const std::string& text) {
    const std::string wanted = lower(text);
    const std::vector<std::string> short_names = {"entry", "organizer", "client"};
    for (std::size_t i = 0; i < short_names.size(); ++i) {
        if (wanted == short_names[i] || wanted == lower(layout_texts()[i])) {
            return layout_texts()[i];
        }
    }
    return std::nullopt;
}

// The two pieces of a checklist text "{form name} | {form label}".
bool item_matches(const std::string& list_value, const std::string& item) {
    const std::string wanted = lower(item);
    if (lower(list_value) == wanted)
        return true;
    const auto bar = list_value.find(" | ");
    if (bar == std::string::npos)
        return false;
    return lower(list_value.substr(0, bar)) == wanted ||
           lower(list_value.substr(bar + 3)) == wanted;
}

// The run's view: option reads from the batch options, progress to the display.
class BatchView : public RunView {
  public:
    BatchView(const ProductEntry& product, std::string folder, std::string layout,
              std::vector<std::string> selection, const BatchOptions& options,
              ProgressDisplay& display)
        : product_(product),
          folder_(std::move(folder)),
          layout_(std::move(layout)),
          selection_(std::move(selection)),
          options_(options),
          display_(display) {}

    void update_current_message(const std::string& message, const std::string& toggle) override {
        logging::root()->info("Current Organizer Message: {}", message);
        if (toggle == "strong" || toggle == "error")
            return;  // the outcome goes to `out`
        display_.status(message);
    }

    void set_page_progress(const std::string& text) override { display_.page(text); }

    void set_closing_message(const std::string&) override {}
    void set_run_buttons_enabled(bool) override {}

    std::string product() override { return product_.window_text; }
    std::string organizer_location() override { return folder_; }
    std::vector<std::string> get_checkbox_filter_pages() override {
        std::string listed;
        for (const auto& item : selection_)
            listed += (listed.empty() ? "'" : ", '") + item + "'";
        logging::root()->debug("Selected Pages: [{}]", listed);
        return selection_;
    }
    std::string output_format() override { return layout_; }
    bool supress_doc_label_checkbox() override { return options_.suppress_labels; }
    std::string year_version() override { return logging::year; }
    std::string document_file_name_override() override { return options_.prefix; }
    bool timestamp_checkbox() override { return options_.timestamp; }
    std::string output_file_type() override { return lower(options_.file_type); }
    std::optional<std::string> extra_sheets() override { return extra_sheets_; }
    bool bold_doc_label_checkbox() override { return options_.bold_labels; }

    void set_extra_sheets(std::optional<std::string> path) { extra_sheets_ = std::move(path); }

  private:
    const ProductEntry& product_;
    std::string folder_;
    std::string layout_;
    std::vector<std::string> selection_;
    const BatchOptions& options_;
    std::optional<std::string> extra_sheets_;
    ProgressDisplay& display_;
};

// Hands warnings and errors to the display for the time of one run.
class DisplayedRecords {
  public:
    DisplayedRecords(bool wanted, ProgressDisplay& display) {
        if (wanted) {
            output_ = std::make_shared<DisplayOutput>(display);
            logging::add_output(output_);
        }
    }
    ~DisplayedRecords() {
        if (output_)
            logging::remove_output(output_);
    }
    DisplayedRecords(const DisplayedRecords&) = delete;
    DisplayedRecords& operator=(const DisplayedRecords&) = delete;

  private:
    std::shared_ptr<DisplayOutput> output_;
};

// The organizer folder as an absolute path ending in "/", or a message.
std::optional<std::string> checked_folder(const std::string& folder, std::string& problem) {
    if (folder.empty()) {
        problem = "--folder is required";
        return std::nullopt;
    }
    std::error_code ec;
    const fs::path path = fs::absolute(platform::path_from_utf8(folder), ec);
    if (ec || !fs::is_directory(path, ec)) {
        problem = "the folder " + folder + " does not exist or is not a folder";
        return std::nullopt;
    }
    fs::directory_iterator listing(path, ec);
    if (ec) {
        problem = "the folder " + folder + " cannot be read: " + ec.message();
        return std::nullopt;
    }
    std::string text = platform::generic_utf8_path(path);
    if (text.empty() || text.back() != '/')
        text += "/";
    return text;
}

// Attaches the support log in the organizer folder (where the window would put it, the folder
// being its working folder), and takes every output away again when the run is over.
class SupportLog {
  public:
    SupportLog(bool wanted, const std::string& folder) : wanted_(wanted) {
        if (!wanted_)
            return;
        std::error_code ec;
        const fs::path before = fs::current_path(ec);
        fs::current_path(platform::path_from_utf8(folder), ec);
        logging::handler_configure_logger(true);
        if (!before.empty())
            fs::current_path(before, ec);
    }
    ~SupportLog() {
        if (wanted_)
            logging::close_support_logs();
    }
    SupportLog(const SupportLog&) = delete;
    SupportLog& operator=(const SupportLog&) = delete;

  private:
    bool wanted_;
};

// The run's number of reading threads for the time of one batch run.
class ReadingThreads {
  public:
    explicit ReadingThreads(std::optional<int> threads) : before_(reading_threads()) {
        if (threads)
            set_reading_threads(*threads);
    }
    ~ReadingThreads() { set_reading_threads(before_); }
    ReadingThreads(const ReadingThreads&) = delete;
    ReadingThreads& operator=(const ReadingThreads&) = delete;

  private:
    int before_;
};

int usage_error(std::ostream& err, const std::string& problem) {
    err << "corvane-exporter: " << problem << "\n";
    return exit_usage;
}

}  // namespace

int run_batch(const BatchOptions& options, std::ostream& out, std::ostream& err) {
    const ProductEntry* product = product_for_batch_name(options.product);
    if (product == nullptr) {
        return usage_error(err, unknown_product_problem(options.product));
    }
    std::string problem;
    const auto folder = checked_folder(options.folder, problem);
    if (!folder)
        return usage_error(err, problem);
    const auto layout = layout_for(options.layout);
    if (!layout) {
        return usage_error(
            err, "unknown layout \"" + options.layout + "\"; accepted: entry, organizer, client");
    }
    const std::string file_type = lower(options.file_type);
    if (file_type != "xlsx" && file_type != "csv") {
        return usage_error(err,
                           "unknown file type \"" + options.file_type + "\"; accepted: xlsx, csv");
    }
    if (options.reading_threads && *options.reading_threads < 1) {
        return usage_error(err, "--reading-threads needs a number of threads of at least 1, not " +
                                    std::to_string(*options.reading_threads));
    }
    std::optional<std::string> extra_sheets;
    if (options.extra_sheets) {
        std::error_code ec;
        const fs::path path = fs::absolute(platform::path_from_utf8(*options.extra_sheets), ec);
        if (ec || !fs::is_regular_file(path, ec)) {
            return usage_error(err,
                               "the extra workbook " + *options.extra_sheets + " does not exist");
        }
        extra_sheets = platform::utf8_path(path);
    }

    std::vector<ChecklistEntry> checklist;
    try {
        checklist = product->checklist();
    } catch (const std::exception& e) {
        err << "corvane-exporter: the item checklist cannot be read: " << e.what() << "\n";
        return exit_failed;
    }
    for (const auto& item : options.uncheck) {
        const bool known = std::any_of(checklist.begin(), checklist.end(), [&](const auto& entry) {
            return item_matches(entry.list_value, item);
        });
        if (!known) {
            std::string valid;
            for (const auto& entry : checklist)
                valid += "\n  " + entry.list_value;
            return usage_error(err, "unknown --uncheck item \"" + item + "\" for " +
                                        product->window_text + "; the items are:" + valid);
        }
    }
    std::vector<std::string> selection;
    for (const auto& entry : checklist) {
        const bool unchecked =
            std::any_of(options.uncheck.begin(), options.uncheck.end(),
                        [&](const auto& item) { return item_matches(entry.list_value, item); });
        if (!unchecked)
            selection.push_back(entry.list_value);
    }

    std::optional<std::filesystem::path> report;
    if (options.report) {
        std::error_code ec;
        report = fs::absolute(*options.report, ec);
        const fs::path report_folder = report->parent_path();
        if (ec || !fs::is_directory(report_folder, ec)) {
            return usage_error(err,
                               "the folder of the report " + *options.report + " does not exist");
        }
    }

    const auto started = std::chrono::system_clock::now();
    const auto started_steady = std::chrono::steady_clock::now();
    ProgressStyle style = ProgressStyle::lines;
    if (options.log_level || options.quiet)
        style = ProgressStyle::none;
    else if (&err == &std::cerr && platform::is_terminal(STDERR_FILENO))
        style = ProgressStyle::redrawn;
    ProgressDisplay display(err, style);
    BatchOptions effective = options;
    effective.file_type = file_type;
    BatchView view(*product, *folder, *layout, selection, effective, display);
    view.set_extra_sheets(extra_sheets);
    RunResult result;
    {
        DisplayedRecords records(!options.log_level, display);
        SupportLog support_log(options.support_log, *folder);
        ReadingThreads threads(options.reading_threads);
        try {
            result = handler_preparing_data(view);
        } catch (const std::exception& e) {
            // The run reports its own failures; this is a failure of the batch mode around it.
            logging::root()->error("The run failed: {}", e.what());
            result.message = std::string("Error: ") + e.what();
            result.toggle = "error";
        }
    }
    display.finish();
    logging::flush();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_steady).count();

    int status = exit_failed;
    if (result.toggle != "strong" && result.toggle != "error") {
        err << "corvane-exporter: nothing was read\n";
    } else {
        out << result.message << "\n";
        if (result.toggle == "strong")
            status = exit_strong;
    }
    out << summary_line(count_run(result), seconds) << "\n" << std::flush;

    if (report) {
        RunReportFrame frame;
        frame.product = product->window_text;
        frame.folder = *folder;
        std::vector<std::string> unchecked;
        for (const auto& entry : checklist) {
            if (std::find(selection.begin(), selection.end(), entry.list_value) == selection.end())
                unchecked.push_back(entry.list_value);
        }
        frame.options = nlohmann::ordered_json{
            {"layout", *layout},
            {"type", file_type},
            {"prefix", options.prefix},
            {"timestamp", options.timestamp},
            {"suppress_labels", options.suppress_labels},
            {"bold_labels", options.bold_labels},
            {"extra_sheets", extra_sheets ? nlohmann::ordered_json(*extra_sheets) : nullptr},
            {"unchecked", unchecked},
            {"support_log", options.support_log},
            {"reading_threads",
             options.reading_threads ? nlohmann::ordered_json(*options.reading_threads) : nullptr},
            {"quiet", options.quiet},
            {"log_level",
             options.log_level ? nlohmann::ordered_json(*options.log_level) : nullptr}};
        frame.started = started;
        frame.ended = std::chrono::system_clock::now();
        frame.seconds = seconds;
        frame.exit_status = status;
        const std::string text = run_report(frame, result).dump(2) + "\n";
        if (const auto problem = write_file_atomically(*report, text)) {
            err << "corvane-exporter: the report was not written: " << *problem << "\n";
            status = exit_failed;
        }
    }
    return status;
}

int list_items(const std::string& product_name, std::ostream& out, std::ostream& err) {
    const ProductEntry* product = product_for_batch_name(product_name);
    if (product == nullptr) {
        return usage_error(err, unknown_product_problem(product_name));
    }
    try {
        for (const auto& entry : product->checklist())
            out << entry.list_value << "\n";
    } catch (const std::exception& e) {
        err << "corvane-exporter: the item checklist cannot be read: " << e.what() << "\n";
        return exit_failed;
    }
    return exit_strong;
}

}  // namespace corvane
