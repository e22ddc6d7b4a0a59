// The host has no ACLs, so a DACL is mapped onto POSIX mode bits:
//  - SYSTEM and Administrators ACEs give the owner bits (the service runs as
//    root), Users, Authenticated Users and Everyone ACEs the group and other
//    bits;
//  - read <- FILE_READ_DATA / FILE_LIST_DIRECTORY;
//  - write <- FILE_WRITE_DATA, and for a folder only together with
//    FILE_DELETE_CHILD, because a writable POSIX folder lets anyone delete;
//  - execute <- FILE_TRAVERSE for folders; files never become executable.
// A bit is granted only when the ACE grants all that POSIX would allow with
// it, so the mapping errs on the closed side (append-only rights map to none).
#include "platform/security.h"

#include <sys/stat.h>

#include <cstdint>
#include <vector>

namespace tarnvel::platform {

namespace {

// Windows access-mask bits that the mapping tests. kFileAllAccess contains all four specific bits
// above, so GA and FA grant every POSIX bit that the target allows.
constexpr std::uint32_t kReadData = 0x1;
constexpr std::uint32_t kWriteData = 0x2;
constexpr std::uint32_t kTraverse = 0x20;
constexpr std::uint32_t kDeleteChild = 0x40;
constexpr std::uint32_t kFileAllAccess = 0x1F01FF;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericRead = 0x80000000;

// kOther marks a numeric SID: the parser accepts it, but it is given no bits.
enum class Trustee { kOwnerLike, kEveryoneLike, kOther };

struct Ace {
    Trustee trustee = Trustee::kOther;
    std::uint32_t rights = 0;
};

// Generic rights are widened only to the specific bits the mapping tests. GR adds only read data,
// so on a folder GR alone yields 4 and no traverse. GW adds write data without delete-child, so a
// folder's write bit needs GA, FA or a hex mask that includes 0x40.
std::uint32_t ExpandGeneric(std::uint32_t rights) {
    if (rights & kGenericAll) {
        rights |= kFileAllAccess;
    }
    if (rights & kGenericRead) {
        rights |= kReadData;
    }
    if (rights & kGenericWrite) {
        rights |= kWriteData;
    }
    if (rights & kGenericExecute) {
        rights |= kTraverse;
    }
    return rights;
}

// Takes exactly one token, so a combined string such as "GRGW" is rejected, and with it the whole
// descriptor. FR, FW and FX are treated like their generic counterparts.
std::optional<std::uint32_t> ParseRights(std::string_view text) {
    if (text == "FA") {
        return kFileAllAccess;
    }
    if (text == "GA") {
        return kGenericAll;
    }
    if (text == "GR" || text == "FR") {
        return kGenericRead;
    }
    if (text == "GW" || text == "FW") {
        return kGenericWrite;
    }
    if (text == "GX" || text == "FX") {
        return kGenericExecute;
    }
    // In a hex mask, "0x" with no digits fails, and parsing stops with nullopt as soon as the
    // value passes 0xFFFFFFFF.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::uint64_t value = 0;
        for (char c : text.substr(2)) {
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return std::nullopt;
            }
            value = value * 16 + static_cast<std::uint64_t>(digit);
            if (value > 0xFFFFFFFFu) {
                return std::nullopt;
            }
        }
        return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;
}

// Any other two-letter SID returns nullopt, which fails the ACE.
std::optional<Trustee> ParseTrustee(std::string_view sid) {
    if (sid == "SY" || sid == "BA") {
        return Trustee::kOwnerLike;
    }
    if (sid == "BU" || sid == "AU" || sid == "WD") {
        return Trustee::kEveryoneLike;
    }
    if (sid.size() > 2 && sid.substr(0, 2) == "S-") {
        return Trustee::kOther;
    }
    return std::nullopt;
}

// One ACE: "(A;flags;rights;object;inherited-object;sid)".
std::optional<Ace> ParseAce(std::string_view body) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    // Running on to i == size emits the last field, so "A;;GA;;;SY" splits into A, empty, GA,
    // empty, empty, SY: six fields. The flags and object fields are never looked at, and only
    // allow ACEs pass.
    for (size_t i = 0; i <= body.size(); ++i) {
        if (i == body.size() || body[i] == ';') {
            fields.push_back(body.substr(start, i - start));
            start = i + 1;
        }
    }
    if (fields.size() != 6 || fields[0] != "A") {
        return std::nullopt;
    }
    auto rights = ParseRights(fields[2]);
    auto trustee = ParseTrustee(fields[5]);
    if (!rights || !trustee) {
        return std::nullopt;
    }
    return Ace{*trustee, ExpandGeneric(*rights)};
}

}  // namespace

struct SecurityDescriptor::Data {
    bool hasDacl = false;
    std::vector<Ace> dacl;
};

SecurityDescriptor::SecurityDescriptor(std::unique_ptr<Data> data) : data_(std::move(data)) {}
SecurityDescriptor::SecurityDescriptor(SecurityDescriptor&&) noexcept = default;
SecurityDescriptor& SecurityDescriptor::operator=(SecurityDescriptor&&) noexcept = default;
SecurityDescriptor::~SecurityDescriptor() = default;

std::optional<SecurityDescriptor> ConvertSddl(std::string_view sddl) {
    auto data = std::make_unique<SecurityDescriptor::Data>();
    size_t pos = 0;
    while (pos < sddl.size()) {
        // For "O:SYG:SYD:(...)", the search from "SY" finds the colon of "G:", and end - 1 lands
        // on the G, so the next round sees "G:". Owner and group texts are skipped unread.
        if (sddl.substr(pos, 2) == "O:" || sddl.substr(pos, 2) == "G:") {
            size_t end = sddl.find(':', pos + 2);
            // The owner or group SID runs until the next "X:" component.
            pos = (end == std::string_view::npos) ? sddl.size() : end - 1;
            continue;
        }
        // Anything other than O:, G: or D: at the start of a component, a SACL included, rejects
        // the descriptor.
        if (sddl.substr(pos, 2) != "D:") {
            return std::nullopt;
        }
        data->hasDacl = true;
        pos += 2;
        while (pos < sddl.size() && sddl[pos] == '(') {
            size_t close = sddl.find(')', pos);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            auto ace = ParseAce(sddl.substr(pos + 1, close - pos - 1));
            if (!ace) {
                return std::nullopt;
            }
            data->dacl.push_back(*ace);
            pos = close + 1;
        }
        // Text after the last ACE fails the parse, so the DACL must be the final component.
        if (pos != sddl.size()) {
            return std::nullopt;
        }
    }
    return SecurityDescriptor(std::move(data));
}

bool ApplyDaclToPath(const SecurityDescriptor& descriptor, const std::string& path) {
    const auto& data = descriptor.data();
    // A descriptor without D: leaves the mode untouched.
    if (!data.hasDacl) {
        return false;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    const bool folder = S_ISDIR(info.st_mode);
    // Worked example for a file with (A;;GA;;;SY)(A;;GR;;;BU): owner rights expand to full access,
    // giving 6, and everyone rights to read data, giving 4, so the mode becomes 0644. On a folder
    // the same ACEs give 0744.
    auto bits = [folder](std::uint32_t rights) {
        mode_t mode = 0;
        if (rights & kReadData) {
            mode |= 4;
        }
        if ((rights & kWriteData) && (!folder || (rights & kDeleteChild))) {
            mode |= 2;
        }
        if (folder && (rights & kTraverse)) {
            mode |= 1;
        }
        return mode;
    };
    // Rights are ORed across ACEs of the same kind, so two partial ACEs can together grant a bit.
    std::uint32_t ownerRights = 0;
    std::uint32_t everyoneRights = 0;
    for (const Ace& ace : data.dacl) {
        if (ace.trustee == Trustee::kOwnerLike) {
            ownerRights |= ace.rights;
        } else if (ace.trustee == Trustee::kEveryoneLike) {
            everyoneRights |= ace.rights;
        }
    }
    mode_t others = bits(everyoneRights);
    // Group and other get the same bits. Because chmod sets the whole mode, any setuid, setgid or
    // sticky bit is cleared.
    mode_t mode = static_cast<mode_t>((bits(ownerRights) << 6) | (others << 3) | others);
    return ::chmod(path.c_str(), mode) == 0;
}

}  // namespace tarnvel::platform
