// One download attempt against the current configuration endpoint, on a thread of its own.
#pragma once

// Thread routine; the argument is the main window's handle. Returns 0.
unsigned DownloadThreadProc(void* window);
// Starts a worker run for the window (detached).
void StartDownloadWorker(void* window);
