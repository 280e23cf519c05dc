#pragma once

// Readable names for value-parameterised tests, so that test lists show
// "Corpus/BadOrganizerFile.Reads/TruncatedHalfway" rather than a byte dump of the parameter.

#include <cctype>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace corvane::test {

// `text` as a test-name part: letters and digits kept, every other run of characters one "_",
// none at either end; "empty" for a text without letters or digits.
inline std::string test_name(std::string_view text) {
    std::string name;
    bool gap = false;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && !name.empty())
                name += '_';
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name.empty() ? std::string("empty") : name;
}

// A name generator for parameters with a `name` member.
struct ParamName {
    template <typename Param>
    std::string operator()(const testing::TestParamInfo<Param>& info) const {
        return test_name(info.param.name);
    }
};

// A name generator that numbers the cases behind a name made by `describe(param)`, for
// parameters whose fields alone can repeat once cut to letters and digits.
template <typename Describe>
auto numbered_names(Describe describe) {
    return [describe](const auto& info) {
        return test_name(describe(info.param)) + "_" + std::to_string(info.index);
    };
}

}  // namespace corvane::test
