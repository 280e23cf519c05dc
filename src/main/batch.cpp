/*
 * Runs one export from command-line options, with no window, and turns its outcome into messages,
 * an optional report and an exit status. The options are checked first, and a bad one ends with a
 * usage error before anything is read. The run then asks a view for its settings and sends its
 * progress back through it to a display. Helper objects set up stop requests, log outputs and the
 * thread count for the time of the run and undo them at its end. Afterwards the result is printed,
 * and the report is written last, because it holds the final status and duration.
 */
#include "main/batch.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <system_error>

#include <spdlog/fmt/fmt.h>

#include "base/logging.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "main/batch_display.h"
#include "main/products.h"
#include "main/run.h"
#include "main/run_report.h"
#include "main/run_view.h"
#include "main/test_hold.h"
#include "reading/document_prefetch.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// The order matters: layout_for pairs these texts by position with its short names. The text
// itself is what the run gets as its output format.
const std::vector<std::string>& layout_texts() {
    static const std::vector<std::string> texts = {"One line per entry", "One line per organizer",
                                                   "Separate Excel Files By Each Client"};
    return texts;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can give for bytes from 0x80 on.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "entry", "organizer", "client" or a layout text of the window (any case).
std::optional<std::string> layout_for(const std::string& text) {
    const std::string wanted = lower(text);
    const std::vector<std::string> short_names = {"entry", "organizer", "client"};
    // One index serves both lists: "client" is found at 2 and gives the third layout text, as does
    // that text itself in any case.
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
    // Only the first bar splits, so a further " | " belongs to the second piece. For "A | B" the
    // items "a", "b" and "a | b" all match.
    const auto bar = list_value.find(" | ");
    if (bar == std::string::npos)
        return false;
    return lower(list_value.substr(0, bar)) == wanted ||
           lower(list_value.substr(bar + 3)) == wanted;
}

// The run's view: option reads from the batch options, progress to the display.
class BatchView : public RunView {
  public:
    // The product, the options and the display are kept as references and must outlive the view;
    // the folder, layout and selection are its own copies.
    BatchView(const ProductEntry& product, std::string folder, std::string layout,
              std::vector<std::string> selection, const BatchOptions& options,
              ProgressDisplay& display)
        : product_(product),
          folder_(std::move(folder)),
          layout_(std::move(layout)),
          selection_(std::move(selection)),
          options_(options),
          display_(display) {}

    // Each message is logged, but a closing one ("strong" or "error") is kept from the display,
    // since run_batch prints the outcome from the run's result and it would otherwise show twice.
    void update_current_message(const std::string& message, const std::string& toggle) override {
        logging::root()->info("Current Organizer Message: {}", message);
        if (toggle == "strong" || toggle == "error")
            return;  // the outcome goes to `out`
        display_.status(message);
    }

    void set_page_progress(const std::string& text) override { display_.page(text); }

    void file_started(std::size_t number, std::size_t total, const std::string& file) override {
        hold_for_test("reading " + std::to_string(number));
        RunView::file_started(number, total, file);
    }
    // Details are kept only when a report was asked for.
    bool keeps_details() override { return options_.report.has_value(); }
    // The request is read through a static function, so the view needs no StopRequests object, but
    // requests are caught only while run_batch has one alive.
    bool stop_requested() override { return platform::StopRequests::received() != 0; }
    // Asked before the export, then before each file is moved into place.
    bool may_write_output() override {
        // Counts the questions so that the hold has a number: the first, before the export, is not
        // held, the second is "moving 1", the third "moving 2". The stop is looked up after the
        // hold, so a request that arrives during it still counts.
        if (++write_questions_ > 1)
            hold_for_test("moving " + std::to_string(write_questions_ - 1));
        return !stop_requested();
    }

    void set_closing_message(const std::string&) override {}
    void set_run_buttons_enabled(bool) override {}

    std::string product() override { return product_.window_text; }
    std::string organizer_location() override { return folder_; }
    std::vector<std::string> get_checkbox_filter_pages() override {
        // The quoted list is only for the debug record; the run gets the selection itself.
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
    int write_questions_ = 0;
};

// Hands warnings and errors to the display for the time of one run.
class DisplayedRecords {
  public:
    // When not wanted, output_ stays null and the destructor has nothing to take away. The output
    // refers to the display, so the display has to outlive this object.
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
    // Made absolute here, so that later changes of the working folder, such as the one in
    // SupportLog, do not change what it means.
    const fs::path path = fs::absolute(platform::path_from_utf8(folder), ec);
    if (ec || !fs::is_directory(path, ec)) {
        problem = "the folder " + folder + " does not exist or is not a folder";
        return std::nullopt;
    }
    // Opening the listing shows whether the folder can be read; is_directory can succeed for one
    // that cannot be listed.
    fs::directory_iterator listing(path, ec);
    if (ec) {
        problem = "the folder " + folder + " cannot be read: " + ec.message();
        return std::nullopt;
    }
    std::string text = platform::generic_utf8_path(path);
    // A root folder already ends in "/" and must not get a second one.
    if (text.empty() || text.back() != '/')
        text += "/";
    return text;
}

// Attaches the support log in the organizer folder (where the window would put it, the folder
// being its working folder), and takes every output away again when the run is over. A log that
// cannot be opened leaves the run going: `failure` says why.
class SupportLog {
  public:
    // The working folder is changed only while the log is opened and then put back, also after a
    // failure. It belongs to the whole process, so no other thread should be resolving relative
    // paths meanwhile.
    SupportLog(bool wanted, const std::string& folder) : wanted_(wanted) {
        if (!wanted_)
            return;
        std::error_code ec;
        const fs::path before = fs::current_path(ec);
        fs::current_path(platform::path_from_utf8(folder), ec);
        if (ec) {
            failure_ = "the organizer folder cannot be entered: " + ec.message();
        } else if (auto message = logging::handler_configure_logger(true)) {
            // "Error: The support log organizer.log could not be opened: {reason}"
            const auto colon = message->find(": ", message->find("opened"));
            // The search starts at "opened" so that the colon after "Error" is passed over, and +
            // 2 skips the colon and its blank. A message without that word or colon is kept whole.
            failure_ = colon == std::string::npos ? *message : message->substr(colon + 2);
        }
        if (!before.empty())
            fs::current_path(before, ec);
        // With wanted_ cleared, the destructor does not close support logs that this object never
        // opened.
        if (failure_) {
            wanted_ = false;
            logging::root()->warn("{}", warning());
        }
    }
    ~SupportLog() {
        if (wanted_)
            logging::close_support_logs();
    }
    SupportLog(const SupportLog&) = delete;
    SupportLog& operator=(const SupportLog&) = delete;

    // Why the support log asked for could not be opened.
    const std::optional<std::string>& failure() const { return failure_; }
    // The outcome's line for it.
    std::string warning() const {
        // Call this only when failure() holds a value, since failure_ is dereferenced. The reason
        // goes through one_line because it may carry text with line breaks.
        return std::string("Warning: The support log ") + logging::support_log_name +
               " could not be opened, the run went on without it: " + one_line(*failure_);
    }

  private:
    bool wanted_;
    std::optional<std::string> failure_;
};

// The run's number of reading threads for the time of one batch run.
class ReadingThreads {
  public:
    // The earlier number is read in the initializer, before the body sets the new one, so the
    // destructor can put it back even when the run throws.
    explicit ReadingThreads(int threads) : before_(reading_threads()) {
        set_reading_threads(threads);
    }
    ~ReadingThreads() { set_reading_threads(before_); }
    ReadingThreads(const ReadingThreads&) = delete;
    ReadingThreads& operator=(const ReadingThreads&) = delete;

  private:
    int before_;
};

// Prints the problem and gives the status, so that a check can report and leave in one return
// statement.
int usage_error(std::ostream& err, const std::string& problem) {
    err << "corvane-exporter: " << problem << "\n";
    return exit_usage;
}

}  // namespace

// Lowers the number of threads to the number of files, and never above max_reading_threads: 8
// asked for 3 files gives 3, provided that maximum is at least 3. The note is set only when a
// number was asked for; the default is lowered silently, and `note` may be null.
int reading_threads_for(std::optional<int> asked, std::size_t files, std::string* note) {
    const int wanted = asked.value_or(reading_threads());
    // No files count as one, so the result does not fall to 0 for an empty folder.
    const int most = static_cast<int>(
        std::min<std::size_t>(max_reading_threads, std::max<std::size_t>(files, 1)));
    if (wanted <= most)
        return wanted;
    if (asked && note != nullptr) {
        *note = "--reading-threads " + std::to_string(*asked) + " lowered to " +
                std::to_string(most) +
                (most == max_reading_threads ? ", the most a run uses"
                                             : ", one for each organizer of the folder");
    }
    return most;
}

// Checks options in order and stops at the first problem, so one call reports one usage error.
// After the checks, `finish` is the way out that writes the report, and the frame must be filled
// in before it is called.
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
    // A number below 1 is refused here because reading_threads_for only lowers a number and would
    // pass 0 on.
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

    std::optional<std::string> report;
    if (options.report) {
        report = *options.report;
        std::error_code ec;
        const fs::path path = platform::path_from_utf8(*report);
        // Made absolute before taking the parent: a bare file name has an empty parent path, which
        // would fail the folder check, while the absolute one gives the working folder.
        const fs::path report_folder = fs::absolute(path, ec).parent_path();
        // A terminal or pipe is written where it stands; Windows names its console and pipes
        // outside any folder ("CON", "\\.\pipe\...").
        const bool stream = platform::output_kind(path) == platform::OutputKind::stream;
        // "-" stands for standard output and a stream is written where it is, so neither needs a
        // folder.
        if (*report != "-" && !stream && (ec || !fs::is_directory(report_folder, ec))) {
            return usage_error(err,
                               "the folder of the report " + *options.report + " does not exist");
        }
    }
    // With "--report -" standard output holds the report alone; the outcome goes beside the
    // progress.
    std::ostream& shown = report == "-" ? err : out;

    // From here on the run leaves its report however it ends.
    const auto started = std::chrono::system_clock::now();
    // Durations are taken from the steady clock, which does not jump when the system time is set;
    // the system clock gives only the start and end times.
    const auto started_steady = std::chrono::steady_clock::now();
    const auto seconds_since_start = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_steady)
            .count();
    };
    RunReportFrame frame;
    frame.product = product->window_text;
    frame.folder = *folder;
    frame.started = started;
    // Options that were not given are null. "unchecked", "support_log" and "support_log_failure"
    // are overwritten further down, once the checklist and the log are known.
    frame.options = nlohmann::ordered_json{
        {"layout", *layout},
        {"type", file_type},
        {"prefix", options.prefix},
        {"timestamp", options.timestamp},
        {"suppress_labels", options.suppress_labels},
        {"bold_labels", options.bold_labels},
        {"extra_sheets", extra_sheets ? nlohmann::ordered_json(*extra_sheets) : nullptr},
        {"unchecked", options.uncheck},
        {"support_log", options.support_log},
        {"support_log_failure", nullptr},
        {"reading_threads",
         options.reading_threads ? nlohmann::ordered_json(*options.reading_threads) : nullptr},
        {"quiet", options.quiet},
        {"log_level", options.log_level ? nlohmann::ordered_json(*options.log_level) : nullptr}};
    // Writes the report, when one was asked for, and gives the exit status.
    const auto finish = [&](const RunResult& result, int status) {
        // `frame` is captured by reference, so the end and reason set just before the call are
        // what the report shows.
        if (!report)
            return status;
        frame.ended = std::chrono::system_clock::now();
        frame.seconds = seconds_since_start();
        frame.exit_status = status;
        if (const auto problem = write_report(*report, run_report_text(frame, result), out)) {
            // A lost report turns a finished run into a failed one. A run that was stopped or had
            // already failed keeps its own status, which says more.
            err << "corvane-exporter: the report was not written: " << *problem << "\n";
            if (frame.end == RunEnd::finished)
                return exit_failed;
        }
        return status;
    };

    std::vector<ChecklistEntry> checklist;
    try {
        checklist = product->checklist();
    } catch (const std::exception& e) {
        const std::string problem = std::string("the item checklist cannot be read: ") + e.what();
        err << "corvane-exporter: " << problem << "\n";
        frame.end = RunEnd::failed;
        frame.reason = problem;
        RunResult failed;
        failed.mapping = mapping_file_use(product->mapping_file);  // the file that failed
        return finish(failed, exit_failed);
    }
    // Each item is checked before anything is left out, so a misspelt one ends the run instead of
    // silently exporting what was meant to be left out.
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
    std::vector<std::string> selection, unchecked;
    // Walks the checklist, not the options, so both lists keep its order and an item given twice
    // counts once. An item that names only one piece leaves out every entry that has it.
    for (const auto& entry : checklist) {
        const bool left_out =
            std::any_of(options.uncheck.begin(), options.uncheck.end(),
                        [&](const auto& item) { return item_matches(entry.list_value, item); });
        (left_out ? unchecked : selection).push_back(entry.list_value);
    }
    // Puts the full checklist texts in place of what was typed, so the report names exactly the
    // entries left out.
    frame.options["unchecked"] = unchecked;

    // Counted only to limit the threads. When the listing fails this stays 0, which allows one
    // thread, and the run goes on to report the problem.
    std::size_t files = 0;
    try {
        files = list_pdf_files(*folder).size();
    } catch (const std::exception&) {
        // The run itself says what is wrong with the folder.
    }
    std::string threads_note;
    const int threads = reading_threads_for(options.reading_threads, files, &threads_note);
    if (!threads_note.empty())
        err << "corvane-exporter: " << threads_note << "\n";

    // Log records or --quiet turn the progress off. Redrawing needs `err` to be std::cerr itself
    // and that to be a terminal; any other stream gets plain lines.
    ProgressStyle style = ProgressStyle::lines;
    if (options.log_level || options.quiet)
        style = ProgressStyle::none;
    else if (&err == &std::cerr && platform::is_terminal(STDERR_FILENO))
        style = ProgressStyle::redrawn;
    ProgressDisplay display(err, style);
    // A copy that carries the file type in lower case. The view keeps a reference to it, so it has
    // to live as long as the view.
    BatchOptions effective = options;
    effective.file_type = file_type;
    BatchView view(*product, *folder, *layout, selection, effective, display);
    view.set_extra_sheets(extra_sheets);
    RunResult result;
    std::optional<std::string> support_log_warning;
    // Declared outside the block because the exit status is worked out after the stop requests are
    // no longer caught.
    int signal = 0;
    {
        // A request to stop from outside (SIGINT, Ctrl-C, ...) stops the run as the window's
        // stop does: the run ends after the current file, and a file about to be moved into
        // place is removed instead (the next run removes what a second request, which ends
        // the program at once, leaves).
        platform::StopRequests stop_requests;
        // The order counts: the records are attached before SupportLog, so the warning its
        // constructor logs reaches the display too. At the end of the block they are undone in
        // reverse, the stop requests last.
        DisplayedRecords records(!options.log_level, display);
        SupportLog support_log(options.support_log, *folder);
        if (support_log.failure()) {
            support_log_warning = support_log.warning();
            // The report then says that no support log was kept, and why, although one was asked
            // for.
            frame.options["support_log"] = false;
            frame.options["support_log_failure"] = *support_log.failure();
        }
        ReadingThreads reading(threads);
        try {
            result = handler_preparing_data(view);
        } catch (const std::exception& e) {
            // The run reports its own failures; this is a failure of the batch mode around it.
            logging::root()->error("The run failed: {}", e.what());
            // Marked as an error so that the code below prints the message and the status stays a
            // failure.
            result.message = std::string("Error: ") + e.what();
            result.toggle = "error";
        }
        // Read after the run but still inside the block, so a request that came too late to cut
        // the run short is also counted as a stop.
        signal = platform::StopRequests::received();
        if (signal != 0)
            logging::root()->warn("Stopped by {}", platform::stop_request_name(signal));
        display.finish(signal == 0);
    }
    logging::flush();
    // Any other toggle means that the run ended without an outcome; it is then reported as nothing
    // read and keeps the failed status.
    const bool shows_outcome = result.toggle == "strong" || result.toggle == "error";
    if (shows_outcome) {
        // Names and failure texts are on one line each already; what a reader reported in bytes
        // that are not UTF-8 is shown as the list shows it.
        result.message = valid_utf8(result.message);
        if (support_log_warning)
            result.message += "\n\n" + *support_log_warning;
    }

    int status = exit_failed;
    // A stop outranks the outcome: even a run that ended "strong" gives the stop's status, such as
    // 128 + 2 = 130 for SIGINT on Linux.
    if (signal != 0) {
        frame.end = RunEnd::interrupted;
        frame.reason = std::string("stopped by ") + platform::stop_request_name(signal);
        status = platform::stop_exit_status(signal);
        // Names what is already in place, since files moved before the stop stay there; one_line
        // keeps a path with a line break from splitting the message.
        std::string written;
        for (const auto& path : result.files_written)
            written += (written.empty() ? "" : ", ") + one_line(path);
        err << "corvane-exporter: " << *frame.reason << "; "
            << (written.empty() ? "nothing was written" : "written before the stop: " + written)
            << "\n";
        if (shows_outcome)
            shown << result.message << "\n";
    } else if (!shows_outcome) {
        err << "corvane-exporter: nothing was read\n";
    } else {
        shown << result.message << "\n";
        if (result.toggle == "strong")
            status = exit_strong;
    }
    // Printed and flushed before the report is written, so the summary is not still waiting in the
    // buffer meanwhile. With "--report -" it goes to `err`, away from the report.
    shown << summary_line(count_run(result), seconds_since_start()) << "\n" << std::flush;
    return finish(result, status);
}

// Prints the checklist texts one to a line, in the form that --uncheck accepts whole. An unknown
// product is a usage error, while a checklist that cannot be read gives the failed status, as in
// run_batch.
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
