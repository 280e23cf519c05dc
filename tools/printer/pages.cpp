/*
 * Records an organizer as a list of page, text and field steps and later replays it into a PDF.
 * One back end hands the steps to fixture::PdfBuilder in this process; the other regroups them by
 * page as JSON, writes that to a temporary file and runs a Python script on it as a child process.
 * A page has to be added before anything is put on it. Saving leaves the steps as they are, so one
 * Pages can go through several producers.
 */
#include "printer/pages.h"

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#ifndef _WIN32
extern char** environ;
#endif

namespace printer {

namespace {

// Debian's own interpreter: its dist-packages hold python3-reportlab.
constexpr const char* python = "/usr/bin/python3";

// The producer script, beside this file in the source tree.
constexpr const char* reportlab_script = ORGANIZER_PRINTER_REPORTLAB_SCRIPT;

std::string corner_name(fixture::Corner corner) {
    return corner == fixture::Corner::bottom_right ? "bottom_right" : "top_left";
}

// An absent text becomes null while an empty one stays "", so the reader of the JSON can tell the
// two apart.
nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

#ifndef _WIN32
// The second producer runs Debian's python3 with reportlab: on Linux only. A Windows build
// prints with the first producer, in this process.

// A file of the system's temporary folder, removed with the object.
class TempFile {
  public:
    explicit TempFile(const std::string& suffix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("organizer-printer-XXXXXX" + suffix))
                .string();
        // mkstemps fills in the six X's in place and needs the exact length of what follows them,
        // 5 for ".json". It also creates the file, which reserves the name.
        const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
        if (fd < 0)
            throw std::runtime_error("organizer printer: cannot make a temporary file");
        close(fd);
        path_ = pattern;
    }
    ~TempFile() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    // A copy would remove the file while the other object still uses its path.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Runs `argv` (no shell: every argument reaches the program as it is) and returns its exit
// status, or -1 when it could not be started or did not exit normally.
int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow the strings of `argv`, which outlive the spawn call; the cast only meets
    // the char* type that posix_spawn asks for.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first argument has to be a path. It returns an
    // error number rather than setting errno.
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait before the child ends, so EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child that exits with 3 gives 3; one killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace

// producer_named searches this list, so a producer left out of it cannot be found by name.
const std::vector<Producer>& all_producers() {
    static const std::vector<Producer> all = {Producer::base14, Producer::reportlab_dejavu,
                                              Producer::reportlab_liberation};
    return all;
}

std::string producer_name(Producer producer) {
    switch (producer) {
        case Producer::base14:
            return "base14";
        case Producer::reportlab_dejavu:
            return "reportlab-dejavu";
        case Producer::reportlab_liberation:
            return "reportlab-liberation";
    }
    return "";
}

std::optional<Producer> producer_named(const std::string& name) {
    for (Producer p : all_producers()) {
        if (producer_name(p) == name)
            return p;
    }
    return std::nullopt;
}

// Returns the count from before the page was added: 0 for the first page, 1 for the second. The
// count is kept apart from steps_ because that list also holds texts and fields.
int Pages::add_page(double width, double height) {
    steps_.push_back(Page{width, height});
    return page_count_++;
}

// With two pages, 0 and 1 pass and 2 throws. This keeps each text and field step behind the step
// of its page, which description() needs when it indexes the pages built so far.
void Pages::check_page(int page) const {
    if (page < 0 || page >= page_count_)
        throw std::out_of_range("organizer printer: no page " + std::to_string(page));
}

void Pages::add_text(int page, const std::string& text, double x, double y, fixture::Corner corner,
                     double size, const std::string& font) {
    // Checked before the push, so a refused call leaves the steps unchanged.
    check_page(page);
    steps_.push_back(Text{page, text, x, y, corner, size, font});
}

void Pages::add_text_field(const std::string& name, std::optional<std::string> value,
                           std::optional<std::string> default_value, int page, corvane::Rect rect) {
    check_page(page);
    steps_.push_back(Field{name, std::move(value), std::move(default_value), page, rect});
}

// Each page step appends one entry, so page n sits at index n and later steps find it there, even
// when texts of different pages were added in turns.
nlohmann::json Pages::description() const {
    nlohmann::json pages = nlohmann::json::array();
    for (const Step& step : steps_) {
        if (const auto* page = std::get_if<Page>(&step)) {
            pages.push_back({{"width", page->width},
                             {"height", page->height},
                             {"texts", nlohmann::json::array()},
                             {"fields", nlohmann::json::array()}});
        } else if (const auto* text = std::get_if<Text>(&step)) {
            pages.at(text->page)["texts"].push_back({{"text", text->text},
                                                     {"x", text->x},
                                                     {"y", text->y},
                                                     {"corner", corner_name(text->corner)},
                                                     {"size", text->size},
                                                     {"font", text->font}});
        } else if (const auto* field = std::get_if<Field>(&step)) {
            const auto& r = field->rect;
            pages.at(field->page)["fields"].push_back(
                {{"name", field->name},
                 {"value", optional_text(field->value)},
                 {"default", optional_text(field->default_value)},
                 {"rect", {r.x0, r.y0, r.x1, r.y1}}});
        }
    }
    return {{"pages", pages}};
}

void Pages::save(const std::string& path, Producer producer) const {
    switch (producer) {
        case Producer::base14:
            save_base14(path);
            return;
        case Producer::reportlab_dejavu:
            save_reportlab(path, "dejavu");
            return;
        case Producer::reportlab_liberation:
            save_reportlab(path, "liberation");
            return;
    }
}

void Pages::save_base14(const std::string& path) const {
    fixture::PdfBuilder pdf;
    // The steps carry the page numbers that add_page handed out, so pages are replayed in their
    // recorded order.
    for (const Step& step : steps_) {
        if (const auto* page = std::get_if<Page>(&step)) {
            pdf.add_page(page->width, page->height);
        } else if (const auto* text = std::get_if<Text>(&step)) {
            pdf.add_text(text->page, text->text, text->x, text->y, text->corner, text->size,
                         text->font);
        } else if (const auto* field = std::get_if<Field>(&step)) {
            pdf.add_text_field(field->name, field->value, field->default_value, field->page,
                               field->rect);
        }
    }
    pdf.save(path);
}

void Pages::save_reportlab(const std::string& path, const std::string& family) const {
#ifdef _WIN32
    (void)family;
    // As when the producer fails: no file of an earlier print passes for this one.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    throw std::runtime_error("organizer printer: the reportlab producer runs on Linux only (" +
                             path + ")");
#else
    // Lives until the function ends, so the file is there while the child runs and goes away on
    // return and on throw alike.
    TempFile description_file(".json");
    {
        // The inner block closes the stream, which flushes the JSON before the child opens the
        // file.
        std::ofstream out(description_file.path(), std::ios::binary | std::ios::trunc);
        out << description().dump();
        if (!out)
            throw std::runtime_error("organizer printer: cannot write " + description_file.path());
    }
    const int status =
        run_program({python, reportlab_script, "--fonts", family, description_file.path(), path});
    if (status != 0) {
        // A half-written file must not pass for a printed organizer.
        std::error_code ec;
        // The error code is ignored so that a missing file does not hide the producer's failure
        // thrown next.
        std::filesystem::remove(path, ec);
        throw std::runtime_error("organizer printer: the reportlab producer failed (status " +
                                 std::to_string(status) + ") for " + path);
    }
#endif
}

}  // namespace printer
