// The program's entry: parses the command line, sets up the log, and starts either the window
// or one of the modes without a window (batch run, checklist listing, page inspector).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include "base/logging.h"
#include "base/platform.h"
#include "main/batch.h"
#include "main/mapping_check.h"
#include "main/page_pictures.h"
#include "main/products.h"
#include "main/window/app.h"
#include "reading/mapping_file.h"

namespace {

std::string text(const QString& s) {
    return s.toStdString();
}

// The products that --product names, for its help text.
QString product_help() {
    // Entries without a batch name are left out of the list.
    QStringList names;
    for (const auto& product : corvane::product_entries()) {
        if (!product.batch_name.empty())
            names << QString::fromStdString(product.batch_name);
    }
    return QStringLiteral("Tax product of a batch run: %1 (or the window's product text).")
        .arg(names.join(QStringLiteral(", ")));
}

// The options serve both as definitions and as keys: main hands the same objects to isSet and
// value, so no option name is spelled twice. Where a default is given, value returns it when the
// option is absent while isSet stays false; main therefore uses isSet wherever it matters whether
// the user asked.
struct Options {
    QCommandLineOption version{{"v", "version"}, "Displays the version and the licence."};
    QCommandLineOption log{{"log", "loglevel"},
                           "Log level: DEBUG, INFO, WARNING, ERROR, CRITICAL or NOTSET.",
                           "level",
                           "info"};
    QCommandLineOption folder{"folder", "Process the organizers of <dir> without a window.", "dir"};
    QCommandLineOption product{"product", product_help(), "product"};
    QCommandLineOption layout{"layout",
                              "Output layout of a batch run: entry (default), organizer, client.",
                              "layout", "entry"};
    QCommandLineOption type{"type", "Output file type of a batch run: xlsx (default) or csv.",
                            "type", "xlsx"};
    QCommandLineOption prefix{"prefix", "File-name prefix of a batch run.", "text"};
    QCommandLineOption no_timestamp{"no-timestamp", "No time stamp in the file names."};
    QCommandLineOption suppress_labels{"suppress-labels", "Suppress the document labels."};
    QCommandLineOption bold_labels{"bold-labels", "Bold document labels."};
    QCommandLineOption extra_sheets{"extra-sheets", "Copy the sheets of <file> into the output.",
                                    "file"};
    // Read with values(), which returns one text for each time the option is given, in the order
    // of the command line.
    QCommandLineOption uncheck{"uncheck",
                               "Leave a checklist item out (checklist text, form name or form "
                               "label); repeatable.",
                               "item"};
    QCommandLineOption support_log{"support-log", "Write organizer.log into the organizer folder."};
    QCommandLineOption reading_threads{
        "reading-threads",
        "Threads that read organizers ahead of a batch run (default: the number of cores; 1: "
        "none).",
        "n"};
    QCommandLineOption report{"report",
                              "Write a JSON report of a batch run to <file>: every organizer with "
                              "its status, identity, entries and pages.",
                              "file"};
    QCommandLineOption quiet{"quiet",
                             "Show no progress on standard error in a batch run; warnings and "
                             "errors only."};
    QCommandLineOption list_items{"list-items", "Print the item checklist of <product>.",
                                  "product"};
    QCommandLineOption inspect{"inspect",
                               "Print the text lines, form ids and form fields of a PDF.", "file"};
    QCommandLineOption page{"page", "The page (from 1) that --inspect prints.", "n"};
    QCommandLineOption render{"render",
                              "With --inspect and --product: write page-{n}.png pictures of the "
                              "mapped points into <dir>.",
                              "dir"};
    QCommandLineOption check_mapping{
        "check-mapping",
        "Check the mapping of <product> (or the FILE.json given after it) against its reader.",
        "product"};
    QCommandLineOption mappings{"mappings",
                                "Look for the mapping files in <dir> first, then in the user's "
                                "folder (~/.config/corvane-exporter/mappings), then beside the "
                                "program.",
                                "dir"};
    QCommandLineOption against{"against",
                               "With --check-mapping: hit rates of the mapped fields over the "
                               "organizers of <dir>.",
                               "dir"};

    void add_to(QCommandLineParser& parser) {
        // An option declared above must be listed here too, or the parser rejects it as unknown.
        // The order is also the order in which --help shows the options.
        for (auto* o : {&version,
                        &log,
                        &folder,
                        &product,
                        &layout,
                        &type,
                        &prefix,
                        &no_timestamp,
                        &suppress_labels,
                        &bold_labels,
                        &extra_sheets,
                        &uncheck,
                        &support_log,
                        &reading_threads,
                        &report,
                        &quiet,
                        &list_items,
                        &inspect,
                        &page,
                        &render,
                        &check_mapping,
                        &against,
                        &mappings}) {
            parser.addOption(*o);
        }
    }
};

// What --help adds after the option list.
const char* const help_details = R"(
Without --folder, --list-items, --inspect or --check-mapping the program opens its window.

Batch mode (--folder DIR --product P): reads every PDF of DIR as the window does and writes the
document request list into DIR. Standard error shows the progress (a line redrawn in place on a
terminal, one line per file otherwise) and every warning and error; --quiet leaves the progress
out; -log LEVEL shows the log as the window writes it instead. Standard output ends with the
outcome and one summary line:
  {read} read, {skipped} skipped, {failed} failed; {entries} entries from {pages} pages in {seconds} s
--report FILE.json writes a JSON report of the run (see README.md), also when the run fails or
is interrupted; --report - writes it to standard output, and the outcome to standard error.
Mapping files are looked for in --mappings DIR, then in $XDG_CONFIG_HOME/corvane-exporter/mappings
(~/.config/corvane-exporter/mappings), then beside the program; the log and the report name the
file a run read.
SIGINT, SIGTERM and SIGHUP stop the run after the current file; nothing is written then.
Exit status: 0 when the list was written, 1 when the outcome is an error or nothing was read
(or when the window has no display), 2 for a usage error, 130, 143 or 129 when SIGINT, SIGTERM
or SIGHUP stopped the run.

Manual: man corvane-exporter. The README (every option, the report's members, the written
list) and mappings/README.md (the mapping files): /usr/share/doc/corvane-exporter/
)";

// What --version prints.
const char* const version_details = R"(Copyright (C) 2024 Corvane
License AGPL-3.0-or-later: GNU Affero General Public License, version 3 or any later version
<https://www.gnu.org/licenses/agpl-3.0.html>. This is free software: you may change it and pass
it on under that licence. There is NO WARRANTY, to the extent permitted by law.
)";

// Said instead of opening the window when there is no display to open it on; ends the program.
[[noreturn]] void no_display(const std::string& why) {
    std::cerr << "The window needs a display, and " << why << ".\n"
              << "Without a window, process a folder of organizers with\n"
              << "  corvane-exporter --folder DIR --product PRODUCT [options]\n"
              << "(corvane-exporter --help lists every option)." << std::endl;
    // Leaves without running destructors or exit handlers, since this may be called from the
    // message handler while the QApplication is only half built. The status is the one that the
    // help text gives for a missing display.
    std::_Exit(1);
}

// Whether a display is named for the window: an X or Wayland display, or a Qt platform chosen in
// the environment. Windows and macOS always have their own.
bool display_named() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        // A variable that is set but empty counts as not named, so DISPLAY="" alone does not let
        // the window start.
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
#else
    return true;
#endif
}

// Installed while the window's application is made. A fatal message there means that Qt could
// not open the display it was given (an X server that does not answer, a platform plugin that
// is missing); Qt would abort after it.
void no_display_on_fatal(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    // While installed, this handler replaces Qt's own output, so messages of all types are printed
    // here; only a fatal one ends the program.
    std::cerr << text(qFormatLogMessage(type, context, message)) << std::endl;
    if (type == QtFatalMsg)
        no_display("Qt could not open one (see above)");
}

// The problem comes after the help text, so that it is the last thing seen on a terminal. Nothing
// goes to standard output, and main returns the status to its caller.
int usage_error(const QCommandLineParser& parser, const std::string& problem) {
    std::cerr << text(parser.helpText()) << "\nError: " << problem << std::endl;
    return corvane::exit_usage;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Stays empty for the window mode. It is declared outside the block below, like the other
    // results of the parsing, because the parser and its application are destroyed at the block's
    // end: Qt allows one application object at a time, and the window needs a QApplication.
    std::optional<int> exit_status;
    int batch_status = 0;
    // window is what remains when no option selects another mode; render is --inspect with
    // --render added.
    enum class Mode {
        window,
        batch,
        list_items,
        inspect,
        render,
        check_mapping
    } mode = Mode::window;
    corvane::BatchOptions batch;
    std::string list_product, inspect_file;
    std::optional<int> inspect_page;
    std::string render_dir, render_product, check_product;
    std::optional<std::string> check_file, check_against;
    {
        // A core application only for the parser (the usage line names the program); the
        // window's application is made afterwards, so that --help needs no display.
        QCoreApplication parsing_app(argc, argv);
        QCommandLineParser parser;
        // Makes "-log debug" mean the option log, where Qt would by default read the single
        // letters l, o and g.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription("Corvane Organizer Excel Exporter");
        parser.addHelpOption();
        Options o;
        o.add_to(parser);

        // parse only reports problems, where process would print them and end the program itself;
        // this way a wrong command line returns the program's own usage status. It also means that
        // --help must be acted on here.
        if (!parser.parse(QCoreApplication::arguments())) {
            return usage_error(parser, text(parser.errorText()));
        }
        // Help and version come before the checks of how options combine, so they answer even
        // beside options that exclude each other. An unknown option has been refused already.
        if (parser.isSet("help")) {
            std::cout << text(parser.helpText()) << help_details << std::flush;
            return 0;
        }
        if (parser.isSet(o.version)) {
            std::cout << "corvane-exporter " << corvane::logging::version << "\n"
                      << version_details << std::flush;
            return 0;
        }
        const bool checking = parser.isSet(o.check_mapping);
        // One argument without an option name is accepted with --check-mapping only, as the
        // mapping file: "--check-mapping P FILE.json" passes, and a second file is refused.
        if (parser.positionalArguments().size() > (checking ? 1 : 0)) {
            return usage_error(parser,
                               "Unexpected argument " + text(parser.positionalArguments().last()));
        }
        // Gives "info" when the option is absent, so a level is parsed in every mode; a wrong name
        // is refused before anything runs.
        const std::string level_text = text(parser.value(o.log));
        const auto level = corvane::logging::parse_level(level_text);
        if (!level) {
            return usage_error(parser, "Unknown log level \"" + level_text +
                                           "\"; accepted: DEBUG, INFO, WARNING, WARN, ERROR, "
                                           "CRITICAL, FATAL, NOTSET");
        }

        // Each option given counts as 1: a sum of 0 leaves the window, 1 selects a mode, and 2 or
        // more is refused. --render is not counted because it only changes what --inspect does.
        const int modes = int(parser.isSet(o.folder)) + int(parser.isSet(o.list_items)) +
                          int(parser.isSet(o.inspect)) + int(checking);
        if (modes > 1) {
            return usage_error(
                parser, "--folder, --list-items, --inspect and --check-mapping exclude each other");
        }
        const bool rendering = parser.isSet(o.render);
        // Needing --inspect also rules out --render with --folder, --list-items or
        // --check-mapping, which the check above has already kept apart from --inspect.
        if (rendering && !(parser.isSet(o.inspect) && parser.isSet(o.product)))
            return usage_error(parser, "--render needs --inspect and --product");
        if (parser.isSet(o.against) && !checking)
            return usage_error(parser, "--against needs --check-mapping");
        if (parser.isSet(o.mappings)) {
            const std::string given = text(parser.value(o.mappings));
            const std::filesystem::path folder = corvane::platform::path_from_utf8(given);
            std::error_code ec;
            // With the error code given, a folder that cannot be examined counts as missing
            // instead of throwing.
            if (!std::filesystem::is_directory(folder, ec))
                return usage_error(parser, "the mappings folder " + given + " does not exist");
            // Set before a mode runs, because the modes look up mapping files. The path is made
            // absolute so that it does not depend on the current folder at the time of a look-up.
            corvane::set_mappings_option_folder(std::filesystem::absolute(folder, ec));
        }
        // --product counts as a batch option unless --render uses it, so "--inspect FILE --product
        // P" without --render is refused below. --log and --mappings are left out because they
        // serve other modes too. A new batch option has to be added here, or it would be ignored
        // without a word when --folder is missing.
        const bool batch_options_given =
            (parser.isSet(o.product) && !rendering) || parser.isSet(o.layout) ||
            parser.isSet(o.type) || parser.isSet(o.prefix) || parser.isSet(o.no_timestamp) ||
            parser.isSet(o.suppress_labels) || parser.isSet(o.bold_labels) ||
            parser.isSet(o.extra_sheets) || parser.isSet(o.uncheck) ||
            parser.isSet(o.support_log) || parser.isSet(o.reading_threads) ||
            parser.isSet(o.report) || parser.isSet(o.quiet);
        if (parser.isSet(o.folder)) {
            mode = Mode::batch;
            if (!parser.isSet(o.product))
                return usage_error(parser, "--folder needs --product");
            batch.folder = text(parser.value(o.folder));
            batch.product = text(parser.value(o.product));
            // Layout and file type are passed on as typed, or as their defaults "entry" and
            // "xlsx"; their values are not checked here.
            batch.layout = text(parser.value(o.layout));
            batch.file_type = text(parser.value(o.type));
            // Empty when the option is absent; clean_file_name_prefix turns an empty prefix into
            // its placeholder.
            batch.prefix = text(parser.value(o.prefix));
            batch.timestamp = !parser.isSet(o.no_timestamp);
            batch.suppress_labels = parser.isSet(o.suppress_labels);
            batch.bold_labels = parser.isSet(o.bold_labels);
            // Assigned only when given, so that run_batch can tell an absent option from one with
            // an empty value; the report below is handled the same way.
            if (parser.isSet(o.extra_sheets))
                batch.extra_sheets = text(parser.value(o.extra_sheets));
            for (const auto& item : parser.values(o.uncheck))
                batch.uncheck.push_back(text(item));
            batch.support_log = parser.isSet(o.support_log);
            if (parser.isSet(o.report))
                batch.report = text(parser.value(o.report));
            batch.quiet = parser.isSet(o.quiet);
            // Left empty when no level was asked for, although `level` then holds the default. The
            // check below and the choice of the console output both rely on this difference.
            if (parser.isSet(o.log))
                batch.log_level = level_text;
            if (batch.quiet && batch.log_level)
                return usage_error(parser, "--quiet and -log exclude each other");
            if (parser.isSet(o.reading_threads)) {
                bool ok = false;
                // toInt returns 0 when the text is not a whole number, so `ok` is what tells "0"
                // from "four" or "4x".
                batch.reading_threads = parser.value(o.reading_threads).toInt(&ok);
                if (!ok) {
                    return usage_error(parser, "--reading-threads needs a number, not " +
                                                   text(parser.value(o.reading_threads)));
                }
            }
        } else if (batch_options_given) {
            // Refused rather than ignored: someone who forgot --folder would otherwise get the
            // window, with the options given having no effect.
            return usage_error(parser, "the batch options need --folder");
        }
        // This covers --render as well, which has been accepted only together with --inspect.
        if (parser.isSet(o.page) && !parser.isSet(o.inspect)) {
            return usage_error(parser, "--page needs --inspect");
        }
        // At most one of this and the next two conditions can hold, and none of them together with
        // --folder, since the modes were counted above; the mode is never overwritten.
        if (parser.isSet(o.list_items)) {
            mode = Mode::list_items;
            list_product = text(parser.value(o.list_items));
        }
        if (checking) {
            mode = Mode::check_mapping;
            check_product = text(parser.value(o.check_mapping));
            // The check above left at most one argument. Without it check_file stays empty, and
            // the product's mapping is the one to check.
            if (!parser.positionalArguments().isEmpty())
                check_file = text(parser.positionalArguments().first());
            if (parser.isSet(o.against))
                check_against = text(parser.value(o.against));
        }
        if (parser.isSet(o.inspect)) {
            mode = rendering ? Mode::render : Mode::inspect;
            // Without --render the folder is empty and is not used, as is the product; the inspect
            // mode takes neither of them.
            render_dir = text(parser.value(o.render));
            render_product = text(parser.value(o.product));
            inspect_file = text(parser.value(o.inspect));
            if (parser.isSet(o.page)) {
                bool ok = false;
                // Kept as typed, counting from 1. Only the form of the number is checked here: the
                // page count is not known before the PDF is open, so inspect_pdf checks the range.
                // When --page is absent the value stays empty, which inspect_pdf takes as all
                // pages.
                inspect_page = parser.value(o.page).toInt(&ok);
                if (!ok) {
                    return usage_error(
                        parser, "--page needs a page number, not " + text(parser.value(o.page)));
                }
            }
        }

        // Called for its effect, not its value: the log's shared state is made at first use, so
        // its time stamp is fixed here at the latest, before a mode starts working.
        corvane::logging::startup_timestamp();
        // The reading modes without a run log only warnings unless a level is asked for; the
        // batch mode shows warnings and errors itself unless the log was asked for.
        const bool reading_mode = mode == Mode::render || mode == Mode::check_mapping;
        // Must precede the switch, so that the modes log with these settings. For example,
        // --check-mapping alone logs at warn and with "-log debug" at debug, while --inspect
        // without --render keeps the default info. A batch run gets no console output from the log
        // unless -log was given.
        corvane::logging::configure(
            reading_mode && !parser.isSet(o.log) ? spdlog::level::warn : *level,
            mode == Mode::batch && !batch.log_level ? corvane::logging::Console::none
                                                    : corvane::logging::Console::both_layouts);

        // The modes run while the core application of this block still exists. They receive the
        // output streams as arguments and report their outcome as an exit status.
        switch (mode) {
            case Mode::batch:
                batch_status = corvane::run_batch(batch, std::cout, std::cerr);
                break;
            case Mode::list_items:
                batch_status = corvane::list_items(list_product, std::cout, std::cerr);
                break;
            case Mode::inspect:
                batch_status =
                    corvane::inspect_pdf(inspect_file, inspect_page, std::cout, std::cerr);
                break;
            case Mode::render:
                batch_status = corvane::render_page_pictures(
                    inspect_file, render_product, inspect_page, render_dir, std::cout, std::cerr);
                break;
            case Mode::check_mapping:
                batch_status = corvane::check_mapping_command(check_product, check_file,
                                                              check_against, std::cout, std::cerr);
                break;
            case Mode::window:
                break;
        }
        // For the window the status stays empty, which lets main go on past the return below.
        if (mode != Mode::window)
            exit_status = batch_status;
    }
    // Returning before the display check lets the modes without a window run where there is no
    // display, for example in a scheduled job.
    if (exit_status)
        return *exit_status;

    // Asked before the QApplication is made, since Qt aborts the program when it finds no display
    // to connect to.
    if (!display_named())
        no_display("none is named (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are not set)");
    // The handler is in place only while the application is constructed. Restoring the previous
    // one right afterwards matters: a fatal message from the running window would otherwise be
    // reported as a missing display.
    const QtMessageHandler previous_handler = qInstallMessageHandler(no_display_on_fatal);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous_handler);
    // Made after the application, which Qt requires for widgets, and therefore destroyed before it
    // when main returns.
    corvane::App w;
    w.show();
    // Runs the event loop until the application quits, and its result becomes the exit status.
    return app.exec();
}
