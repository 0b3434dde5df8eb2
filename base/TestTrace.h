// The test trace: a test run names a file in QM_TEST_TRACE, and the program appends a line to it at the
// moments a test waits for ("loading", "ready for input", "window opened <class>"), so that the test
// waits for what the program reports instead of for a fixed time. Without the variable nothing is written.
#pragma once

#include <string>

void testTrace(const std::string& line);
