// Process entry of tarnvelctl on Windows: wide arguments as UTF-8, standard
// input in binary mode so a configuration arrives byte for byte.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"
#include "tools/tarnvelctl/tarnvelctl.h"

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdin), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(tarnvel::platform::win32::Narrow(argv[i]));
    }
    return tarnvel::ctl::RunTarnvelctl(arguments, std::cin, std::cout, std::cerr);
}
