// Entry point: the command line is the program's arguments joined by blanks.
#include "app/Application.h"

#include <string>

int main(int argc, char** argv)
{
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    return runApplication(commandLine);
}
