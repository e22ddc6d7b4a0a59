// A UI that stays: runs one tarnvelctl command line (for a start, the session
// it starts is owned by this process), prints what tarnvelctl printed, then
// keeps running until its standard input closes, so that the service's UI
// watchdog sees a living owner.

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tarnvelctl/tarnvelctl.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::istringstream noInput;
    const int code = tarnvel::ctl::RunTarnvelctl(arguments, noInput, std::cout, std::cerr);
    std::cout << "exit " << code << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return code;
}
