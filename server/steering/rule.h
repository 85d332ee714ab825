// When a staged rollout halts itself: the new release's runs fail more than the release in
// force's over the same period, beyond what chance explains.
#pragma once

#include <cstdint>
#include <string>

#include "store/store.h"

namespace steering {

// Decided runs each side needs before the sides are compared.
constexpr int64_t kMinDecidedRuns = 50;
// One-sided test at the 0.01% level: a halt needs z of at least this. The rollout is judged
// again after every run, and each look is another chance of a false halt: at this level about 1
// rollout in 100 whose new release fails exactly as often halts within 3,000 runs, while one that
// fails four times as often (20% against 5%) halts within about 1,000.
constexpr double kHaltZ = 3.719;

struct Judgement {
    bool halt = false;
    double z = 0;  // 0 when the sides are not compared yet
    double rate[2] = {0, 0};  // failure rate per decided run: [0] in force, [1] new
};

// A two-proportion z-test, pooled: z = (p1 - p0) / sqrt(p (1 - p) (1/n1 + 1/n0)), where n are
// the decided runs (succeeded, or failed by the release) of each side, p1 and p0 their failure
// shares and p the share of both together. Halts when each side has kMinDecidedRuns, the new
// side fails more and z >= kHaltZ.
Judgement Judge(const store::ArmCounts& inForce, const store::ArmCounts& fresh);

// "12 of 40 runs failed (30.0%)"
std::string Describe(int64_t failed, int64_t runs);

}  // namespace steering
