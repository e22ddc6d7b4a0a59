/*
 * Decides whether a pipe client may command the service by the folder of its executable image.
 * VerifyPipeCaller runs at connect time: it gets the client's process id, opens that process,
 * reads its image path, requires the path's folder to equal the install folder, then stores the
 * open process and, when readable, the user SID in CallerInfo. RecheckPipeCaller reuses that open
 * process later, refusing it when it has exited, its wait failed, or its image path no longer lies
 * in the folder. The folder comparison decodes both paths from UTF-8 and lower-cases them per code
 * point, and each rejection is written to the tunnel log.
 */
#include "ipc/caller_check.h"

#include <cwctype>

#include "log/tunnel_log.h"
#include "platform/paths.h"

namespace tarnvel::ipc {
namespace {

// Decodes UTF-8 to code points and folds each to lower case. Bytes that are
// not valid UTF-8 are kept as they are, so they can only match themselves.
std::u32string FoldCase(std::string_view text) {
    std::u32string folded;
    folded.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte's bit pattern: 110xxxxx gives 2, 1110xxxx gives 3,
        // 11110xxx gives 4, while a stray continuation byte or a lead of 0xF8 and above gives 0.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        // The lead keeps only its payload bits; for length 0 the value is never used because the
        // byte is marked invalid.
        char32_t point = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
        // A sequence cut off by the end of the text is invalid as a whole, but only its lead byte
        // is skipped, so the bytes after it are examined again on their own.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            point = (point << 6) | (next & 0x3F);
        }
        if (!valid) {
            folded.push_back(0x110000 + lead);  // outside Unicode: matches only itself
            ++i;
            continue;
        }
        // ASCII is folded by hand so it does not depend on the locale; other points up to 0xFFFF
        // go through towlower, and points above 0xFFFF are kept unchanged.
        if (point < 0x80) {
            point = (point >= 'A' && point <= 'Z') ? point + ('a' - 'A') : point;
        } else if (point <= 0xFFFF) {
            point = static_cast<char32_t>(std::towlower(static_cast<std::wint_t>(point)));
        }
        folded.push_back(point);
        i += length;
    }
    return folded;
}

// Logs the reason and returns false, so each check can reject with one return statement.
bool Reject(const std::string& line) {
    WriteTunnelLog(line);
    return false;
}

}  // namespace

// Turning "." into an empty string makes IsInFolder refuse every path when the executable's folder
// is unknown, instead of comparing against the current folder.
std::string GetInstallDirectory() {
    std::string folder = platform::ModuleFolder();
    // The module folder falls back to "." when the executable path is unknown.
    return folder == "." ? std::string() : folder;
}

bool IsInFolder(std::string_view imagePath, std::string_view installDirectory) {
    if (installDirectory.empty()) {
        return false;
    }
    const std::size_t separator = imagePath.find_last_of("\\/");
    if (separator == std::string_view::npos) {
        return false;
    }
    return FoldCase(imagePath.substr(0, separator)) == FoldCase(installDirectory);
}

bool IsInInstallDirectory(std::string_view imagePath) {
    return IsInFolder(imagePath, GetInstallDirectory());
}

bool VerifyPipeCaller(platform::PipeStream& pipe, CallerInfo& caller) {
    // The caller is reset first, so after any rejection it holds no process and no SID.
    caller = CallerInfo{};
    const auto pid = pipe.ClientProcessId();
    if (!pid) {
        return Reject("IPC reject: caller pid unavailable");
    }
    std::uint32_t error = 0;
    auto process = pipe.OpenClientProcess(*pid, error);
    if (!process) {
        return Reject("IPC reject: OpenProcess failed for pid " + std::to_string(*pid));
    }
    std::string imagePath;
    if (!process->QueryImagePath(imagePath)) {
        return Reject("IPC reject: caller image path unavailable");
    }
    if (!IsInInstallDirectory(imagePath)) {
        return Reject("IPC reject: caller outside install directory");
    }
    // An unreadable SID does not reject the caller; it is logged and left empty.
    if (!process->QueryUserSid(caller.userSid)) {
        caller.userSid.clear();
        WriteTunnelLog("IPC warn: caller user SID unavailable");
    }
    // The process moves into caller only after every check has passed, so RecheckPipeCaller can
    // poll the same open process later.
    caller.process = std::move(process);
    return true;
}

bool RecheckPipeCaller(const CallerInfo& caller) {
    if (!caller.process) {
        return false;
    }
    std::uint32_t error = 0;
    // Polling the process opened at connect time refuses a caller that has since exited, even if
    // its image path would still read correctly.
    switch (caller.process->Poll(error)) {
        case platform::CallerProcess::State::kExited:
            return Reject("IPC reject: caller process exited before command handled");
        case platform::CallerProcess::State::kWaitFailed:
            return Reject("IPC reject: caller process wait failed err=" + std::to_string(error));
        case platform::CallerProcess::State::kRunning:
            break;
    }
    std::string imagePath;
    // The image path is read again because the result from connect time may be stale by the time
    // the command code arrives.
    if (!caller.process->QueryImagePath(imagePath)) {
        return Reject("IPC reject: caller image re-query failed");
    }
    if (!IsInInstallDirectory(imagePath)) {
        return Reject("IPC reject: caller path changed outside install directory");
    }
    return true;
}

}  // namespace tarnvel::ipc
