#pragma once
// Security descriptors given as SDDL text and applied to files and folders.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvel::platform {

// An owned, converted security descriptor.
class SecurityDescriptor {
  public:
    struct Data;
    explicit SecurityDescriptor(std::unique_ptr<Data> data);
    SecurityDescriptor(SecurityDescriptor&&) noexcept;
    SecurityDescriptor& operator=(SecurityDescriptor&&) noexcept;
    ~SecurityDescriptor();

    [[nodiscard]] Data& data() const { return *data_; }

  private:
    std::unique_ptr<Data> data_;
};

// ConvertStringSecurityDescriptorToSecurityDescriptorW, revision 1. Empty when
// the text does not convert.
std::optional<SecurityDescriptor> ConvertSddl(std::string_view sddl);

// SetNamedSecurityInfoW(SE_FILE_OBJECT, DACL_SECURITY_INFORMATION) with the
// descriptor's DACL. False when there is no DACL or the call fails. The host
// maps the DACL to POSIX mode bits (see platform/host/security.cpp).
bool ApplyDaclToPath(const SecurityDescriptor& descriptor, const std::string& path);

}  // namespace tarnvel::platform
