// Host streams over a byte buffer or a file, laid out as the filter expects:
// the I/O object at the handle's fourth word, read and seek at its second and
// fourth. Every call can be logged, and a read can be made to deliver nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/stream.h"

struct StreamCall {
    enum class Kind { Seek, Read };
    Kind kind;
    int32_t origin;     // Seek
    uint32_t position;  // Seek: where to; Read: where the read began
    int32_t wanted;     // Read
    uint32_t given;     // Read: the count delivered

    bool operator==(const StreamCall&) const = default;
};

StreamCall SeekCall(uint32_t position);
StreamCall ReadCall(uint32_t position, uint32_t given, int32_t wanted = 4096);

class HostStreamBase {
public:
    HostStreamBase(const HostStreamBase&) = delete;
    HostStreamBase& operator=(const HostStreamBase&) = delete;
    virtual ~HostStreamBase() = default;

    HostStream* handle() { return &stream_; }

    void setLogging(bool on) { logging_ = on; }
    const std::vector<StreamCall>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    // The nth next read (1: the very next) delivers nothing.
    void failRead(uint32_t nth) { failReadIn_ = nth; }

    uint64_t readCalls() const { return readCalls_; }
    // The stream's length in bytes, when the host knows it.
    virtual std::optional<uint64_t> size() const = 0;
    uint64_t seekCalls() const { return seekCalls_; }

protected:
    HostStreamBase();
    // Copies up to `wanted` bytes from `position`; answers how many.
    virtual size_t readAt(uint64_t position, uint8_t* dest, size_t wanted) = 0;

private:
    struct Io {
        HostIo io;  // first, so the filter's HostIo pointer is ours
        HostStreamBase* owner;
    };
    static int32_t IoRead(HostIo* io, void* dest, int32_t wanted, uint32_t* count);
    static int32_t IoSeek(HostIo* io, int32_t origin, uint32_t position);

    HostStream stream_{};
    Io io_{};
    uint64_t position_ = 0;
    bool logging_ = false;
    uint32_t failReadIn_ = 0;
    uint64_t readCalls_ = 0;
    uint64_t seekCalls_ = 0;
    std::vector<StreamCall> calls_;
};

class BufferStream final : public HostStreamBase {
public:
    explicit BufferStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::optional<uint64_t> size() const override { return bytes_.size(); }

protected:
    size_t readAt(uint64_t position, uint8_t* dest, size_t wanted) override;

private:
    std::vector<uint8_t> bytes_;
};

class FileStream final : public HostStreamBase {
public:
    // Answers null when the file cannot be opened; `error` then says why.
    static std::unique_ptr<FileStream> Open(const std::string& path, std::string* error);
    explicit FileStream(int fd) : fd_(fd) {}
    ~FileStream() override;
    std::optional<uint64_t> size() const override;

protected:
    size_t readAt(uint64_t position, uint8_t* dest, size_t wanted) override;

private:
    int fd_;
};
