// Process entry of the service on Windows: wide arguments, UTF-8 inside.
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"
#include "service/service_host.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(tarnvel::platform::win32::Narrow(argv[i]));
    }
    return tarnvel::service::ServiceProcessMain(arguments);
}
