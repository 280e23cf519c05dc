// organizer-printer: prints sample organizers.
//
//   organizer-printer [--producer NAME] --samples DIR             every product's samples into
//                                                                 DIR/<product>/
//   organizer-printer [--producer NAME] --bulk PRODUCT COUNT DIR  COUNT large organizers of
//                                                                 PRODUCT into DIR
//
// NAME is base14 (our own PDF code with the base-14 fonts, the default), reportlab-dejavu or
// reportlab-liberation (reportlab with embedded TrueType fonts).
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "printer/printer.h"

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        printer::Producer producer = printer::Producer::base14;
        if (args.size() >= 2 && args[0] == "--producer") {
            auto named = printer::producer_named(args[1]);
            if (!named) {
                std::cerr << "organizer-printer: unknown producer '" << args[1] << "'\n";
                return 2;
            }
            producer = *named;
            args.erase(args.begin(), args.begin() + 2);
        }
        const std::string mode = args.empty() ? "" : args[0];
        if (mode == "--samples" && args.size() == 2) {
            std::filesystem::path dir = args[1];
            for (const auto& [name, p] : printer::products()) {
                if (p.samples)
                    p.samples(dir / name, producer);
            }
            return 0;
        }
        if (mode == "--bulk" && args.size() == 4) {
            auto it = printer::products().find(args[1]);
            if (it == printer::products().end() || !it->second.bulk) {
                std::cerr << "organizer-printer: unknown product '" << args[1] << "'\n";
                return 2;
            }
            it->second.bulk(args[3], std::atoi(args[2].c_str()), producer);
            return 0;
        }
        std::cerr << "usage: organizer-printer [--producer NAME] --samples DIR\n"
                     "       organizer-printer [--producer NAME] --bulk PRODUCT COUNT DIR\n"
                     "NAME: base14 (default), reportlab-dejavu, reportlab-liberation\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "organizer-printer: " << e.what() << '\n';
        return 1;
    }
}
