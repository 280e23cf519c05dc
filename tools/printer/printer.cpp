/*
 * Keeps product printers in one name-sorted map shared by registration and lookup.
 */
#include "printer/printer.h"

namespace printer {

namespace {

std::map<std::string, ProductPrinter>& registry() {
    // Constructed on first use, so static initialisers elsewhere can register safely.
    static std::map<std::string, ProductPrinter> r;
    return r;
}

}  // namespace

bool register_product(const std::string& name, ProductPrinter printer) {
    // A repeated name replaces the earlier printer.
    registry()[name] = std::move(printer);
    return true;
}

const std::map<std::string, ProductPrinter>& products() {
    return registry();
}

}  // namespace printer
