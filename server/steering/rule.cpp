// The halting rule.
#include "steering/rule.h"

#include <cmath>
#include <cstdio>

namespace steering {

Judgement Judge(const store::ArmCounts& inForce, const store::ArmCounts& fresh) {
    Judgement j;
    const double n0 = static_cast<double>(inForce.decided), n1 = static_cast<double>(fresh.decided);
    if (n0 > 0) j.rate[0] = static_cast<double>(inForce.failed) / n0;
    if (n1 > 0) j.rate[1] = static_cast<double>(fresh.failed) / n1;
    if (inForce.decided < kMinDecidedRuns || fresh.decided < kMinDecidedRuns) return j;
    const double pooled = static_cast<double>(inForce.failed + fresh.failed) / (n0 + n1);
    const double spread = std::sqrt(pooled * (1 - pooled) * (1 / n0 + 1 / n1));
    if (spread <= 0) return j;  // both sides all failed or none did: nothing tells them apart
    j.z = (j.rate[1] - j.rate[0]) / spread;
    j.halt = j.rate[1] > j.rate[0] && j.z >= kHaltZ;
    return j;
}

std::string Describe(int64_t failed, int64_t runs) {
    char text[96];
    std::snprintf(text, sizeof text, "%lld of %lld runs failed (%.1f%%)", static_cast<long long>(failed),
                  static_cast<long long>(runs), runs > 0 ? 100.0 * static_cast<double>(failed) / static_cast<double>(runs) : 0.0);
    return text;
}

}  // namespace steering
