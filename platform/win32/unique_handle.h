/*
 * Holds at most one kernel handle and closes it with CloseHandle when the handle is replaced or
 * the holder is destroyed. A move hands the handle over and leaves the source empty, and copies
 * are not allowed. Release gives the handle up without closing it.
 */
#pragma once
// RAII ownership of a kernel HANDLE; null and INVALID_HANDLE_VALUE both mean
// "no handle".

#include <utility>

#include "platform/win32/windows_api.h"

namespace tarnvel::platform::win32 {

class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            // The self check keeps a self-move from closing the very handle it would then store.
            Reset(std::exchange(other.handle_, nullptr));
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { Reset(); }

    [[nodiscard]] HANDLE get() const { return handle_; }
    [[nodiscard]] bool valid() const {
        return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
    }
    // Only a valid handle is closed, so resetting an empty or INVALID_HANDLE_VALUE holder just
    // stores the new value.
    void Reset(HANDLE handle = nullptr) {
        if (valid()) {
            CloseHandle(handle_);  // CloseHandle
        }
        handle_ = handle;
    }
    HANDLE Release() { return std::exchange(handle_, nullptr); }

  private:
    HANDLE handle_ = nullptr;
};

}  // namespace tarnvel::platform::win32
