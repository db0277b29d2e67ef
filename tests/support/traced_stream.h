// A host stream of the tests: any of our streams with every call the filter
// makes of it counted and, when asked, logged, and a read that can be made
// to deliver nothing. The streams our hosts ship carry none of this.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "read/host_stream.h"

struct StreamCall {
    enum class Kind { Seek, Read };
    Kind kind;
    int32_t origin;     // Seek
    uint32_t position;  // Seek: where to; Read: where the read began
    int32_t wanted;     // Read
    uint32_t given;     // Read: the count delivered

    bool operator==(const StreamCall&) const = default;
};

inline StreamCall SeekCall(uint32_t position) { return {StreamCall::Kind::Seek, kSeekFromStart, position, 0, 0}; }

inline StreamCall ReadCall(uint32_t position, uint32_t given, int32_t wanted = 4096) {
    return {StreamCall::Kind::Read, 0, position, wanted, given};
}

template <typename Stream>
class Traced final : public Stream {
public:
    using Stream::Stream;

    void setLogging(bool on) { logging_ = on; }
    const std::vector<StreamCall>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    // The nth next read (1: the very next) delivers nothing.
    void failRead(uint32_t nth) { failReadIn_ = nth; }

    uint64_t readCalls() const { return readCalls_; }
    uint64_t seekCalls() const { return seekCalls_; }

protected:
    size_t readAt(uint64_t position, uint8_t* dest, size_t wanted) override {
        ++readCalls_;
        const bool failing = failReadIn_ != 0 && --failReadIn_ == 0;
        const size_t given = failing ? 0 : Stream::readAt(position, dest, wanted);
        if (logging_) {
            calls_.push_back(ReadCall(static_cast<uint32_t>(position), static_cast<uint32_t>(given),
                                      static_cast<int32_t>(wanted)));
        }
        return given;
    }

    void seeking(int32_t origin, uint32_t position) override {
        ++seekCalls_;
        if (!logging_) return;
        StreamCall call = SeekCall(position);
        call.origin = origin;
        calls_.push_back(call);
    }

private:
    bool logging_ = false;
    uint32_t failReadIn_ = 0;
    uint64_t readCalls_ = 0;
    uint64_t seekCalls_ = 0;
    std::vector<StreamCall> calls_;
};

using TracedBufferStream = Traced<BufferStream>;
using TracedFileStream = Traced<FileStream>;
