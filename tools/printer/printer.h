#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "printer/pages.h"

namespace printer {

// What the organizer printer knows of one product.
struct ProductPrinter {
    // Prints the product's bundled sample organizers into `folder` (created when absent)
    // through `producer`.
    std::function<void(const std::filesystem::path& folder, Producer producer)> samples;
    // Prints `count` organizers of about 40 pages with many items each into `folder`, for the
    // benchmark; file names differ per organizer.
    std::function<void(const std::filesystem::path& folder, int count, Producer producer)> bulk;
};

// Registers a product under its folder name ("drake", "cch", "lacerte", "ultratax"); returns
// true so that it can initialise a static.
bool register_product(const std::string& name, ProductPrinter printer);
const std::map<std::string, ProductPrinter>& products();

}  // namespace printer

#define ORGANIZER_PRINTER_REGISTER(name, ...) \
    static const bool organizer_printer_registered_ = ::printer::register_product(name, __VA_ARGS__)
