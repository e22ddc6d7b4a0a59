#include "platform/named_mutex.h"

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace tarnvel::platform {

struct NamedMutexLock::State {
    win32::UniqueHandle mutex;
};

// CreateMutexW(no security attributes, not owned), then an unlimited wait.
// An abandoned mutex (its last owner died holding it) is owned all the same.
NamedMutexLock::NamedMutexLock(std::string_view name) {
    win32::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, win32::Widen(name).c_str()));
    if (!mutex.valid()) {
        return;
    }
    DWORD wait = WaitForSingleObject(mutex.get(), INFINITE);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        return;
    }
    state_ = std::make_unique<State>();
    state_->mutex = std::move(mutex);
}

NamedMutexLock::~NamedMutexLock() {
    if (state_) {
        ReleaseMutex(state_->mutex.get());
    }
}

}  // namespace tarnvel::platform
