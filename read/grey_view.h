// The same file, its header naming it grey-scale (type 2 becomes 3, 10
// becomes 11): the filter then delivers the stored pixels of a direct-colour
// image byte for byte, 4 or 2 bytes each, alpha included, with checkpoints,
// banding handled as for any image. Past the file's end the view reads 0
// (transparent black), so missing pixels come out transparent; the
// converter tells the end from the positions against size(), the file's.
#pragma once

#include "read/host_stream.h"

class GreyView final : public HostStreamBase {
public:
    explicit GreyView(HostStreamBase& file) : file_(file) {}
    std::optional<uint64_t> size() const override { return file_.size(); }

protected:
    size_t readAt(uint64_t position, uint8_t* dest, size_t wanted) override;

private:
    HostStreamBase& file_;
};
