// corvane-bench: measures the batch mode against MuPDF's bare text extraction of the same files.
//
//   corvane-bench --exporter PATH --printer PATH --work DIR [--count N] [--large N] [--runs N]
//                 [--products drake,cch,lacerte,ultratax]
//
// For each product it prints N organizers (default 200) with the organizer printer's bulk mode
// into DIR/<product>-<N> (kept between invocations), then, round after round so that the
// machine's load falls on every column alike: the floor (every file opened and every page's
// structured text built once with the page-text flags, on this one thread), the batch mode
// with one reading thread, and with two. Each figure is the median of the rounds, with the
// minimum and maximum. The two-thread runs are made for each layout (entry, organizer,
// client), and each tells how long the list took to write after the last organizer was read.
// Peak resident memory is the batch mode's (default reading threads) for N organizers and for
// the large folder (default 1,000), the median of three runs each.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The flags the program builds a page's text with.
constexpr int page_text_flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE |
                                FZ_STEXT_MEDIABOX_CLIP | FZ_STEXT_PRESERVE_IMAGES;

struct Settings {
    std::string exporter;
    std::string printer;
    fs::path work;
    int count = 200;
    int large = 1000;
    int runs = 5;
    std::vector<std::string> products = {"drake", "cch", "lacerte", "ultratax"};
};

struct Outcome {
    double seconds = 0;
    double end_of_day_ms = 0;  // local time of day at the program's end, in milliseconds
    double cpu_seconds = 0;    // user + system time of the program
    long peak_kb = 0;
    int status = 0;
};

// The local time of day in milliseconds, as the program's log records tell it.
double time_of_day_ms() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch() %
                                                                          std::chrono::seconds(1))
                        .count();
    return ((local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec) * 1000.0 +
           static_cast<double>(ms);
}

// Runs a program with its standard output thrown away and its standard error into
// `error_file` (thrown away too when empty); wall time, peak resident memory, exit status.
Outcome run_program(const std::vector<std::string>& args, const std::string& error_file = {}) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        if (!error_file.empty()) {
            const int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0)
                dup2(err, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        throw std::runtime_error("wait4 failed");
    Outcome out;
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.end_of_day_ms = time_of_day_ms();
    out.peak_kb = usage.ru_maxrss;
    out.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return out;
}

std::vector<fs::path> pdfs_in(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::is_directory(folder))
        return files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".pdf")
            files.push_back(entry.path());
    }
    return files;
}

// DIR/<product>-<count>, printed unless it already holds that many organizers.
fs::path printed_folder(const Settings& s, const std::string& product, int count) {
    const fs::path folder = s.work / (product + "-" + std::to_string(count));
    if (static_cast<int>(pdfs_in(folder).size()) == count)
        return folder;
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::cerr << "printing " << count << " " << product << " organizers into " << folder.string()
              << "\n";
    const Outcome printed =
        run_program({s.printer, "--bulk", product, std::to_string(count), folder.string()});
    if (printed.status != 0 || static_cast<int>(pdfs_in(folder).size()) != count) {
        throw std::runtime_error("the organizer printer did not print " + std::to_string(count) +
                                 " " + product + " organizers");
    }
    return folder;
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The floor: every page's structured text built once, one file after another, one thread.
// Returns the seconds taken; `pages` receives the number of pages, `cpu` the CPU seconds.
// Opens one file and builds (and drops) every page's structured text; returns the number of
// pages, or -1 when MuPDF fails. Only MuPDF calls stand between fz_try and fz_catch.
int extract_file(fz_context* ctx, const char* path, const fz_stext_options* options) {
    fz_document* doc = nullptr;
    fz_page* page = nullptr;
    fz_stext_page* text = nullptr;
    int n = -1;
    int done = 0;
    fz_var(doc);
    fz_var(page);
    fz_var(text);
    fz_var(n);
    fz_var(done);
    fz_try(ctx) {
        doc = fz_open_document(ctx, path);
        n = fz_count_pages(ctx, doc);
        for (; done < n; ++done) {
            page = fz_load_page(ctx, doc, done);
            text = fz_new_stext_page_from_page(ctx, page, options);
            fz_drop_stext_page(ctx, text);
            text = nullptr;
            fz_drop_page(ctx, page);
            page = nullptr;
        }
    }
    fz_always(ctx) {
        fz_drop_stext_page(ctx, text);
        fz_drop_page(ctx, page);
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx) {
        n = -1;
    }
    return n;
}

double floor_run(const std::vector<fs::path>& files, long& pages, double& cpu) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        throw std::runtime_error("no MuPDF context");
    fz_register_document_handlers(ctx);
    fz_stext_options options;
    std::memset(&options, 0, sizeof options);
    options.flags = page_text_flags;
    pages = 0;
    long failures = 0;
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    for (const auto& file : files) {
        const int n = extract_file(ctx, file.c_str(), &options);
        if (n < 0)
            ++failures;
        else
            pages += n;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cpu = cpu_seconds() - cpu_start;
    fz_drop_context(ctx);
    if (failures)
        throw std::runtime_error("MuPDF could not read " + std::to_string(failures) + " files");
    return seconds;
}

// The batch mode's name of a product folder of the organizer printer.
std::string batch_product(const std::string& product) {
    return product == "cch" ? "axcess" : product;
}

// Milliseconds since midnight of a long-form log record's time ("2024-03-05 14:07:09,123 - ..."),
// or -1 when the line is not one.
double record_time(const std::string& line) {
    int h = 0, m = 0, sec = 0, ms = 0;
    if (line.size() < 23 || std::sscanf(line.c_str() + 11, "%d:%d:%d,%d", &h, &m, &sec, &ms) != 4)
        return -1;
    return ((h * 60.0 + m) * 60.0 + sec) * 1000.0 + ms;
}

// The seconds from the last record of the reading (the last long-form record of a logger
// other than root: the readers') to `end_ms`, the program's end, read from the long-form
// records of a batch run's standard error; 0 when there are none.
double seconds_after_reading(const std::string& error_file, double end_ms) {
    std::ifstream in(error_file);
    std::string line;
    double last = -1;
    while (std::getline(in, line)) {
        const double t = record_time(line);
        if (t >= 0 && line.compare(23, 10, " - root - ") != 0)
            last = t;
    }
    if (last < 0)
        return 0;
    double after = end_ms - last;
    if (after < 0)
        after += 24 * 3600 * 1000.0;  // the run went past midnight
    return after / 1000.0;
}

const std::vector<std::string> layouts = {"entry", "organizer", "client"};

Outcome batch_run(const Settings& s, const std::string& product, const fs::path& folder,
                  int threads, const std::string& error_file = {},
                  const std::string& layout = "entry") {
    // The log as the window writes it: the export's time is read from its records, and the
    // figures stay comparable with earlier runs.
    std::vector<std::string> args = {
        s.exporter,       "--folder", folder.string(), "--product", batch_product(product),
        "--no-timestamp", "--type",   "xlsx",          "--layout",  layout,
        "-log",           "info"};
    if (threads > 0) {
        args.push_back("--reading-threads");
        args.push_back(std::to_string(threads));
    }
    const Outcome out = run_program(args, error_file);
    if (out.status != 0) {
        throw std::runtime_error("the batch run over " + folder.string() + " ended with status " +
                                 std::to_string(out.status));
    }
    return out;
}

struct Series {
    std::vector<double> values;
    double median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
    std::string text() const {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f [%.2f-%.2f]", median(), min(), max());
        return buffer;
    }
};

struct Row {
    std::string product;
    int files = 0;
    long pages = 0;
    Series floor, one, two;
    Series floor_cpu, one_cpu;  // CPU seconds: a load-independent view of the 1-thread ratio
    // Seconds of the 2-thread runs after the last organizer was read, by layout.
    std::vector<Series> after_reading = std::vector<Series>(layouts.size());
    long peak_small_kb = 0;
    long peak_large_kb = 0;
};

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

Settings parse(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--exporter")
            s.exporter = value();
        else if (a == "--printer")
            s.printer = value();
        else if (a == "--work")
            s.work = value();
        else if (a == "--count")
            s.count = std::stoi(value());
        else if (a == "--large")
            s.large = std::stoi(value());
        else if (a == "--runs")
            s.runs = std::stoi(value());
        else if (a == "--products")
            s.products = split(value());
        else
            throw std::runtime_error("unknown argument " + a);
    }
    if (s.exporter.empty() || s.printer.empty() || s.work.empty())
        throw std::runtime_error("--exporter, --printer and --work are required");
    if (s.count < 1 || s.runs < 1)
        throw std::runtime_error("--count and --runs must be at least 1");
    s.exporter = fs::absolute(s.exporter).string();
    s.printer = fs::absolute(s.printer).string();
    return s;
}

void print_table(const std::vector<Row>& rows, const Settings& s) {
    std::printf(
        "\nmedian of %d rounds [min-max], seconds; peak resident memory of the batch mode "
        "(default reading threads), median of 3 runs\n\n",
        s.runs);
    std::printf("%-9s %5s %6s  %-20s %-20s %-20s %9s %9s %9s %9s %9s %8s\n", "product", "files",
                "pages", "floor s", "batch 1 thread s", "batch 2 threads s", "1t/floor", "2t/floor",
                "1t/2t", "MB @N", "MB @large", "large/N");
    for (const auto& r : rows) {
        std::printf("%-9s %5d %6ld  %-20s %-20s %-20s %9.2f %9.2f %9.2f %9.1f ", r.product.c_str(),
                    r.files, r.pages, r.floor.text().c_str(), r.one.text().c_str(),
                    r.two.text().c_str(), r.one.median() / r.floor.median(),
                    r.two.median() / r.floor.median(), r.one.median() / r.two.median(),
                    r.peak_small_kb / 1024.0);
        if (r.peak_large_kb > 0) {
            std::printf("%9.1f %8.2f\n", r.peak_large_kb / 1024.0,
                        static_cast<double>(r.peak_large_kb) / r.peak_small_kb);
        } else {
            std::printf("%9s %8s\n", "-", "-");
        }
    }
    std::printf(
        "\nCPU seconds (user + system), median: a view of the 1-thread ratio that the "
        "machine's load skews less\n\n%-9s %10s %14s %16s\n",
        "product", "floor cpu", "batch 1t cpu", "1t cpu/floor cpu");
    for (const auto& r : rows) {
        std::printf("%-9s %10.2f %14.2f %16.2f\n", r.product.c_str(), r.floor_cpu.median(),
                    r.one_cpu.median(), r.one_cpu.median() / r.floor_cpu.median());
    }
    std::printf(
        "\nSeconds after the last organizer was read (its reader's last log record) until the "
        "batch run ended, 2 reading threads, median [min-max], by layout\n\n%-9s",
        "product");
    for (const auto& layout : layouts)
        std::printf(" %-20s", layout.c_str());
    std::printf("\n");
    for (const auto& r : rows) {
        std::printf("%-9s", r.product.c_str());
        for (const auto& after : r.after_reading)
            std::printf(" %-20s", after.text().c_str());
        std::printf("\n");
    }
    std::printf("\nMB @N is for %d organizers, MB @large for %d.\n", s.count, s.large);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Settings s = parse(argc, argv);
        fs::create_directories(s.work);
        std::vector<Row> rows;
        for (const auto& product : s.products) {
            Row row;
            row.product = product;
            const fs::path folder = printed_folder(s, product, s.count);
            const auto files = pdfs_in(folder);
            row.files = static_cast<int>(files.size());
            // One warm-up pass so that every column reads from the page cache.
            long pages = 0;
            double cpu = 0;
            floor_run(files, pages, cpu);
            for (int round = 1; round <= s.runs; ++round) {
                row.floor.values.push_back(floor_run(files, row.pages, cpu));
                row.floor_cpu.values.push_back(cpu);
                const std::string log = (s.work / "batch-stderr.txt").string();
                const Outcome one = batch_run(s, product, folder, 1);
                row.one.values.push_back(one.seconds);
                row.one_cpu.values.push_back(one.cpu_seconds);
                for (std::size_t l = 0; l < layouts.size(); ++l) {
                    const Outcome two = batch_run(s, product, folder, 2, log, layouts[l]);
                    if (l == 0)
                        row.two.values.push_back(two.seconds);
                    row.after_reading[l].values.push_back(
                        seconds_after_reading(log, two.end_of_day_ms));
                }
                std::cerr << product << " round " << round << ": floor " << row.floor.values.back()
                          << " s, 1 thread " << row.one.values.back() << " s, 2 threads "
                          << row.two.values.back() << " s\n";
            }
            // The peak of a run with reading ahead varies with how the threads meet: the
            // median of three runs for each size.
            auto peak_kb = [&](const fs::path& organizers) {
                Series peaks;
                for (int run = 0; run < 3; ++run)
                    peaks.values.push_back(
                        static_cast<double>(batch_run(s, product, organizers, 0).peak_kb));
                return static_cast<long>(peaks.median());
            };
            row.peak_small_kb = peak_kb(folder);
            if (s.large > 0)
                row.peak_large_kb = peak_kb(printed_folder(s, product, s.large));
            rows.push_back(row);
        }
        print_table(rows, s);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "corvane-bench: " << e.what() << "\n";
        return 1;
    }
}
