/*
 * Parses SDDL text into a security descriptor and writes that descriptor's DACL onto a file or
 * folder path. SecurityDescriptor owns the system-allocated descriptor through Data, which frees
 * it on destruction, so the descriptor is move-only.
 */
#include "platform/security.h"

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

namespace tarnvel::platform {

struct SecurityDescriptor::Data {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~Data() {
        if (descriptor != nullptr) {
            // The conversion API allocates with LocalAlloc, so LocalFree is the matching release.
            LocalFree(descriptor);
        }
    }
};

SecurityDescriptor::SecurityDescriptor(std::unique_ptr<Data> data) : data_(std::move(data)) {}
SecurityDescriptor::SecurityDescriptor(SecurityDescriptor&&) noexcept = default;
SecurityDescriptor& SecurityDescriptor::operator=(SecurityDescriptor&&) noexcept = default;
SecurityDescriptor::~SecurityDescriptor() = default;

// ConvertStringSecurityDescriptorToSecurityDescriptorW(SDDL_REVISION_1).
std::optional<SecurityDescriptor> ConvertSddl(std::string_view sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            win32::Widen(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr) ||
        descriptor == nullptr) {
        return std::nullopt;
    }
    auto data = std::make_unique<SecurityDescriptor::Data>();
    data->descriptor = descriptor;
    return SecurityDescriptor(std::move(data));
}

// GetSecurityDescriptorDacl + SetNamedSecurityInfoW(SE_FILE_OBJECT,
// DACL_SECURITY_INFORMATION), leaving owner, group and SACL alone.
bool ApplyDaclToPath(const SecurityDescriptor& descriptor, const std::string& path) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // A descriptor with no DACL part fails here instead of changing the path.
    if (!GetSecurityDescriptorDacl(descriptor.data().descriptor, &present, &dacl, &defaulted) ||
        !present) {
        return false;
    }
    // A mutable buffer because SetNamedSecurityInfoW takes a non-const path.
    std::wstring widePath = win32::Widen(path);
    return SetNamedSecurityInfoW(widePath.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

}  // namespace tarnvel::platform
