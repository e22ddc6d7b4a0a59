/*
 * Returns the helper program's path, fixed at build time by TARNVEL_WINSIM_HELPER.
 */
#include "tests/winsim/machine_fixture.h"

namespace tarnvel::testing {

std::string HelperPath() {
    return TARNVEL_WINSIM_HELPER;
}

}  // namespace tarnvel::testing
