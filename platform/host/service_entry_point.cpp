// Process entry of the service on the host.
#include <string>
#include <vector>

#include "service/service_host.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tarnvel::service::ServiceProcessMain(arguments);
}
