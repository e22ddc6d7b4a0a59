// Process entry of tarnvelctl on the host.
#include <iostream>
#include <string>
#include <vector>

#include "tools/tarnvelctl/tarnvelctl.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tarnvel::ctl::RunTarnvelctl(arguments, std::cin, std::cout, std::cerr);
}
