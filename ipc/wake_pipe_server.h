#pragma once

namespace tarnvel {

// Connects to the service's own pipe and disconnects at once, so that a
// pending connect of the pipe server completes and it looks at the stop flag.
// Up to 20 tries 50 ms apart; returns at once when the pipe is busy.
void WakePipeServer();

}  // namespace tarnvel
