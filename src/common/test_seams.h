// Every seam through which tests change what a module would otherwise take from the build, in
// one place, so that a reader sees all of them and a release build can prove it links none:
// there the modules compile them out (STUB_NO_TEST_SEAMS) and this header may not be included.
// Each module defines its own seams; only tests and the benchmark call them.
#pragma once

#ifdef STUB_NO_TEST_SEAMS
#error "a release build links no test seam"
#endif

#include <cstdint>
#include <string>
#include <vector>

// platform: waits up to timeoutMs until every thread StartThread started has returned; true when
// none runs any more.
namespace platform {
bool WaitForThreadsForTesting(int timeoutMs);
}  // namespace platform

// controller/endpoints: the URLs stand in for the built-in endpoints (flag 1 for the first, 0 for the
// rest) and g_servers is set to them at once; a later AppendConfiguredServers sets the same list
// again instead of adding to it. An empty list restores the built-in endpoints and empties
// g_servers.
void SetServerUrlsForTesting(const std::vector<std::string>& urls);

// transfer/http_client: the built-in trust anchor (null restores it), the default trust store of
// default-trust transfers (empty restores the build setting), the stall time (0 restores
// kStallSeconds).
void SetTrustAnchorForTesting(const char* pem);
void SetDefaultCaBundleForTesting(const std::string& path);
void SetStallSecondsForTesting(long seconds);

// transfer/installer_download: a lower maximum installer size (0 restores kMaxInstallerBytes).
void SetMaxInstallerBytesForTesting(int64_t bytes);

// installer/signature: the signer pins for this process instead of the build's (null returns to
// the build's).
namespace installer_signature {
void SetSignersForTesting(const char* list);
}  // namespace installer_signature

// controller/success_watchdog: another success deadline (0 restores the constant), also the one
// a delivered success report lets failure reports finish within; a watchdog armed before ends
// without ending the process.
void SetSuccessExitDeadlineForTesting(uint32_t milliseconds);

// controller/report_queue: waits until every report and every text queued so far has been
// handled and the queue's threads have ended (each ends once nothing is left for it).
void StopReportQueueForTesting();
