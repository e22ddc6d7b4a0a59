#pragma once
// A connected end of a named pipe opened for overlapped I/O.

#include <memory>

#include "platform/pipe_stream.h"
#include "platform/win32/unique_handle.h"

namespace tarnvel::platform::win32 {

// `serverEnd` makes Close() call DisconnectNamedPipe before CloseHandle.
std::unique_ptr<PipeStream> MakePipeStream(UniqueHandle pipe, bool serverEnd);

}  // namespace tarnvel::platform::win32
