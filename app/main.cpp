// Entry point: the command line is the program's arguments joined by blanks. "--check-content <path>"
// checks content and ends without opening a window.
#include "app/Application.h"
#include "app/ScenarioHooks.h"

#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--check-content") == 0)
        return runContentCheckCommand(argv[2]);
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    return runApplication(commandLine);
}
