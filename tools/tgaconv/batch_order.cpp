/*
 * Builds a permutation of indices into the plan, which itself stays unchanged, and sorts it by
 * input size when several jobs run.
 */
#include "tools/tgaconv/batch_order.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

std::vector<size_t> BatchOrder(const std::vector<Destination>& plan, unsigned jobs) {
    std::vector<size_t> order(plan.size());
    std::iota(order.begin(), order.end(), size_t{0});
    if (jobs <= 1) return order;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return plan[a].inputBytes > plan[b].inputBytes; });
    return order;
}
