// Feeds arbitrary texts to the run report, as file names, reasons, identities and outcome: the
// report's text must always parse as JSON with every text valid UTF-8, and every text shown on
// one line must be one line of valid UTF-8; nothing may throw.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "main/run_report.h"

namespace {

// The input cut at every NUL byte into texts; missing ones are empty.
class Texts {
  public:
    Texts(const std::uint8_t* data, std::size_t size) {
        std::string_view rest(reinterpret_cast<const char*>(data), size);
        for (std::size_t at; (at = rest.find('\0')) != std::string_view::npos;) {
            texts_.emplace_back(rest.substr(0, at));
            rest.remove_prefix(at + 1);
        }
        texts_.emplace_back(rest);
    }
    std::string next() { return next_ < texts_.size() ? texts_[next_++] : std::string(); }
    bool more() const { return next_ < texts_.size(); }

  private:
    std::vector<std::string> texts_;
    std::size_t next_ = 0;
};

void check_one_line(const std::string& text) {
    const std::string line = corvane::one_line(text);
    if (!corvane::is_valid_utf8(line))
        std::abort();
    for (const unsigned char c : line) {
        if (c < 0x20 || c == 0x7F)
            std::abort();  // a control character that could split a line or drive a terminal
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Texts texts(data, size);
    corvane::RunReportFrame frame;
    frame.product = texts.next();
    frame.folder = texts.next();
    frame.options = nlohmann::ordered_json{{"prefix", texts.next()},
                                           {"unchecked", std::vector<std::string>{texts.next()}}};
    frame.end = size % 3 == 0 ? corvane::RunEnd::interrupted : corvane::RunEnd::finished;
    frame.reason = texts.next();
    corvane::RunResult result;
    result.message = texts.next();
    result.toggle = texts.next();
    result.files_written.push_back(texts.next());
    while (texts.more()) {
        corvane::OrganizerRecord record;
        record.file = texts.next();
        record.status = corvane::OrganizerStatus::skipped;
        record.reason = texts.next();
        record.client_number = texts.next();
        record.year = texts.next();
        record.pages_detail.push_back({1, texts.next(), true});
        check_one_line(record.file);
        check_one_line(*record.reason);
        result.organizers.push_back(std::move(record));
    }
    check_one_line(result.message);

    const std::string text = corvane::run_report_text(frame, result);
    // Throws (and so ends the fuzzer with a finding) when the text is not JSON of valid UTF-8.
    const auto parsed = nlohmann::json::parse(text);
    if (parsed.at("organizers").size() != result.organizers.size())
        std::abort();
    return 0;
}
