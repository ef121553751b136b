#include <iostream>
#include <string>
#include <vector>

#include "cli_driver.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const int code = korvix::run_cli(args, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
