/*
 * Keeps one process-wide atomic factor; scaled multiplies positive intervals by it, rounds, and
 * clamps the result to between 1 and INT_MAX. Non-positive factors are ignored.
 */
#include "platform/timing.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace korvo::timing {

namespace {
std::atomic<double> g_scale{1.0};
}

int scaled(int ms) {
    if (ms <= 0) {
        return ms;
    }
    const double value = std::round(ms * g_scale.load());
    return static_cast<int>(std::clamp(value, 1.0, 2147483647.0));
}

void setScaleForTests(double factor) {
    if (factor > 0) {
        g_scale.store(factor);
    }
}

double scale() {
    return g_scale.load();
}

}  // namespace korvo::timing
