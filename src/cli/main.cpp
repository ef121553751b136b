/*
 * Reads the limits from the environment, stops on a bad one, and otherwise returns run_cli's exit
 * code as the program's own.
 */
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli_driver.hpp"

int main(int argc, char** argv) {
    // With argc 0 both ends are argv itself, giving an empty list.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    std::string error;
    const korvix::RunLimits limits = korvix::read_limits([](const char* name) { return std::getenv(name); }, error);
    if (!error.empty()) {
        std::cerr << error;
        return 1;
    }
    const int code = korvix::run_cli(args, std::cout, std::cerr, limits);
    std::cout.flush();
    return code;
}
