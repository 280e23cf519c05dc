// organizer-printer: prints sample organizers.
//
//   organizer-printer --samples DIR                 every product's samples into DIR/<product>/
//   organizer-printer --bulk PRODUCT COUNT DIR      COUNT large organizers of PRODUCT into DIR
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "printer/printer.h"

int main(int argc, char** argv) {
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "--samples" && argc == 3) {
            std::filesystem::path dir = argv[2];
            for (const auto& [name, p] : printer::products()) {
                if (p.samples)
                    p.samples(dir / name);
            }
            return 0;
        }
        if (mode == "--bulk" && argc == 5) {
            auto it = printer::products().find(argv[2]);
            if (it == printer::products().end() || !it->second.bulk) {
                std::cerr << "organizer-printer: unknown product '" << argv[2] << "'\n";
                return 2;
            }
            it->second.bulk(argv[4], std::atoi(argv[3]));
            return 0;
        }
        std::cerr << "usage: organizer-printer --samples DIR\n"
                     "       organizer-printer --bulk PRODUCT COUNT DIR\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "organizer-printer: " << e.what() << '\n';
        return 1;
    }
}
