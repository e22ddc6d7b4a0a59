#pragma once
// The host's connected pipe end: a Unix domain stream socket, with every read
// and write bounded by poll().

#include <memory>

#include "platform/pipe_stream.h"

namespace tarnvel::platform::host {

// Takes ownership of the connected socket `fd` (made non-blocking here).
std::unique_ptr<PipeStream> MakeSocketStream(int fd);

}  // namespace tarnvel::platform::host
