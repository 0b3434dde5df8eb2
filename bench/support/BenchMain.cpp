// The main of every benchmark: the program's own wiring between the layers, as the program and the tests
// have it, then Google Benchmark's run.
#include "app/InstallServices.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    installServices();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
