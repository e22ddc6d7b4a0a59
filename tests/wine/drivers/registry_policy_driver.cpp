// Runs the product's name resolution policy against the registry it finds
// (Wine's, in the suite). Every verb prints "backup=<path>" first.
//   apply           sets the policy and exits without undoing it, as a
//                   service that crashed mid-session would
//   apply-restore   sets the policy, prints "applied", waits for a line on
//                   standard input, then restores it from memory
//   recover         the start-up recovery
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "dns/name_resolution_policy.h"

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in a bare line feed
    namespace dns = tarnvel::dns;
    const std::string verb = argc == 2 ? argv[1] : "";
    std::printf("backup=%s\n", dns::PolicyBackupPath().c_str());
    if (verb == "apply") {
        dns::ApplyPolicy();
    } else if (verb == "apply-restore") {
        dns::ApplyPolicy();
        std::printf("applied\n");
        std::fflush(stdout);
        (void)std::getchar();
        dns::RestorePolicy();
    } else if (verb == "recover") {
        dns::RecoverOrphanedPolicy();
    } else {
        std::fprintf(stderr, "usage: registry_policy_driver apply|apply-restore|recover\n");
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
