// The configuration endpoint: what each request gets (answer, stored report, metrics, the
// dashboard or a refusal), tying the request readers, the releases, the writer and the counters together.
#pragma once

#include <string>

#include "dashboard/access.h"
#include "dashboard/routes.h"
#include "http/listener.h"
#include "http/metrics.h"
#include "http/rate_limit.h"
#include "releases/answer.h"
#include "releases/watch.h"
#include "steering/steering.h"
#include "store/writer.h"

struct EndpointOptions {
    double ratePerSecond = 50;  // per client address; 0: no limit
    double rateBurst = 200;
    int reportWaitMs = 15000;  // a report not stored by then is not answered
    bool logRequests = true;
    bool adminListener = false;  // /metrics and the dashboard only on requests marked admin
};

class Endpoint {
public:
    // `access` not enabled: no dashboard (404).
    // `steering` tells which rollouts are halted (null: none is).
    Endpoint(releases::ReleasesFile& releases, store::Store& store, store::Writer& writer, http::Metrics& metrics,
             const dashboard::Access& access, EndpointOptions options = EndpointOptions(),
             const steering::Steering* steering = nullptr);
    http::Response Handle(const http::Request& request);
    // Counts refusals made before Handle and writes the request's log line.
    void Observe(const http::Request& request, const http::Response& response, double milliseconds);

private:
    http::Response Answer(const http::Request& request);
    http::Response Report(const http::Request& request);
    // The gauges of /metrics: the writer's queue, the releases in force, the build.
    std::string Gauges();

    releases::ReleasesFile& m_releases;
    const steering::Steering* m_steering;
    store::Writer& m_writer;
    http::Metrics& m_metrics;
    EndpointOptions m_options;
    http::RateLimiter m_limiter;
    dashboard::Routes m_dashboard;
};
