#include "tools/tgaconv/batch_order.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

std::vector<size_t> BatchOrder(const std::vector<Destination>& plan, unsigned jobs) {
    std::vector<size_t> order(plan.size());
    std::iota(order.begin(), order.end(), size_t{0});
    if (jobs <= 1) return order;
    std::vector<uint64_t> sizes(plan.size(), 0);
    for (size_t i = 0; i < plan.size(); ++i) {
        struct stat st {};
        const Destination& d = plan[i];
        if (d.input != "-" && d.inputProblem.empty() && stat(d.input.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            sizes[i] = static_cast<uint64_t>(st.st_size);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    return order;
}
