/*
 * Hands all arguments, program path first, to launcher_main as strings.
 */
#include <string>
#include <vector>

#include "main/launcher_main.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    return ostrel::launcher_main(arguments);
}
