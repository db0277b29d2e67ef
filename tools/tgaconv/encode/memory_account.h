// One conversion's memory budget (its job's share of --memory) as a single
// account for all it holds: the writer's buffers (bands in flight and the
// compressors' states, or a picture held whole) and the decode's turning a
// bottom-up picture upright. The writer takes its part when it begins,
// knowing the picture; what is left goes to the decode.
#pragma once

#include <algorithm>
#include <cstdint>

class MemoryAccount {
public:
    explicit MemoryAccount(uint64_t budget) : budget_(budget) {}

    // The bytes of a bottom-up picture held whole, which the decode turns
    // upright in one buffer where that fits beside the writer's least, else
    // in bands from checkpoints; 0 (as made) when the rows come top-down.
    void setFlipWhole(uint64_t bytes) { flipWhole_ = bytes; }

    // The writer's part: at least `least` whatever the budget (a conversion
    // always goes through), more up to `wanted` where there is room;
    // `enough` (at least `least`) is what keeps it at full speed, every
    // thread deflating. The decode's whole picture comes before the
    // writer's more than enough; where it does not fit beside that, the
    // decode works in bands and the two share what there is.
    uint64_t take(uint64_t least, uint64_t wanted, uint64_t enough = 0) {
        enough = std::max(enough, least);
        const uint64_t room = left();
        const bool flipFits = flipWhole_ <= room && room - flipWhole_ >= enough;
        const uint64_t offered = flipFits ? room - flipWhole_ : room / kSharesWhenBanded;
        const uint64_t granted = std::clamp(offered, least, std::max(wanted, least));
        taken_ += granted;
        return granted;
    }

    // What the writer left: the decode's budget.
    uint64_t left() const { return budget_ > taken_ ? budget_ - taken_ : 0; }
    uint64_t budget() const { return budget_; }
    uint64_t taken() const { return taken_; }

private:
    static constexpr uint64_t kSharesWhenBanded = 2;

    uint64_t budget_;
    uint64_t flipWhole_ = 0;
    uint64_t taken_ = 0;
};
