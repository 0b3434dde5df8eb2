#include "base/TestTrace.h"

#include <cstdio>
#include <cstdlib>

void testTrace(const std::string& line)
{
    static const char* const path = std::getenv("QM_TEST_TRACE");
    if (path == nullptr || *path == '\0')
        return;
    // Opened for each line, so that a test reads every line as soon as it is written.
    if (std::FILE* file = std::fopen(path, "a"))
    {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}
