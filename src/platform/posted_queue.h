// The receiving side of posted notifications where the program keeps its own queue (the Linux
// backend): the lite layer's hosts and the tests drain it on the main thread. On Win32 the
// system's message queue is the receiving side, so nothing here exists there.
#pragma once

#include "platform/platform.h"

namespace platform {

// Takes the oldest posted message from the process-wide queue. Waits up to timeoutMs
// (negative: without limit); false when none came.
bool TakePosted(PostedMessage& out, int timeoutMs);
// A descriptor that is readable while the queue holds messages, for main loops
// that wait on several sources (the GTK loop).
int PostedQueueDescriptor();

}  // namespace platform
