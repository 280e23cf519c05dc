#pragma once

#include <string>
#include <vector>

namespace fixture {

// A decoded picture: `components` bytes per pixel (RGB, no alpha), rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<unsigned char> samples;

    struct Pixel {
        int r, g, b;
    };
    Pixel at(int x, int y) const {
        const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(x)) *
                       static_cast<std::size_t>(components);
        return {samples[i], samples[i + 1], samples[i + 2]};
    }
};

// Decodes a PNG file with MuPDF's image loader (into RGB). Throws std::runtime_error when the
// file is not a picture.
Picture read_png(const std::string& path);

}  // namespace fixture
