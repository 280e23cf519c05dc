#pragma once

#include <string>

namespace corvane {

// Holds the run at the point named by CORVANE_TEST_HOLD_AT until the test lets it go: writes
// "held at {point}" on a line of standard error, then reads standard input to its end. The
// points: "reading 1", "reading 2", ... (that file starts); "written 1", "written 2", ... (the
// list writer has written the rows of the first, second, ... organizer that gave rows); "moving 1",
// "moving 2", ... (that output file is complete and about to be moved into place). Only builds
// with CORVANE_TEST_HOOKS hold; elsewhere this does nothing.
void hold_for_test(const std::string& point);

}  // namespace corvane
