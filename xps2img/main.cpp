#include "Converter.h"
#include "OutputDir.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    xps2img::installTerminationCleanup();
    const std::vector<std::string> args(argv + 1, argv + argc);
    return xps2img::runCommandLine(args, stdout, stderr);
}
