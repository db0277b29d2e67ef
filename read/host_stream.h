// Host streams over a byte buffer or a file, laid out as the filter expects:
// the I/O object at the handle's fourth word, read and seek at its second and
// fourth. (The tests' streams log every call and fail reads on request:
// tests/support/traced_stream.h.)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/stream.h"

class HostStreamBase {
public:
    HostStreamBase(const HostStreamBase&) = delete;
    HostStreamBase& operator=(const HostStreamBase&) = delete;
    virtual ~HostStreamBase() = default;

    HostStream* handle() { return &stream_; }

    // The stream's length in bytes, when the host knows it.
    virtual std::optional<uint64_t> size() const = 0;
    // Whether a read failed (rather than met the end) since the stream was made.
    virtual bool failed() const { return false; }

protected:
    HostStreamBase();
    // Copies up to `wanted` bytes from `position`; answers how many. Only
    // reads that want bytes come here.
    virtual size_t readAt(uint64_t position, uint8_t* dest, size_t wanted) = 0;
    // Told of every seek the filter asks for, before it takes effect.
    virtual void seeking(int32_t /*origin*/, uint32_t /*position*/) {}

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
};

class BufferStream : public HostStreamBase {
public:
    explicit BufferStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::optional<uint64_t> size() const override { return bytes_.size(); }

protected:
    size_t readAt(uint64_t position, uint8_t* dest, size_t wanted) override;

private:
    std::vector<uint8_t> bytes_;
};

// Bytes the caller keeps for the stream's life: nothing copied.
class MemoryStream : public HostStreamBase {
public:
    explicit MemoryStream(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::optional<uint64_t> size() const override { return bytes_.size(); }

protected:
    size_t readAt(uint64_t position, uint8_t* dest, size_t wanted) override;

private:
    std::span<const uint8_t> bytes_;
};

class FileStream : public HostStreamBase {
public:
    // Answers null when the file cannot be opened; `error` then says why.
    // With `readAhead`, reads are served from a buffer of that many bytes
    // filled a read at a time (the filter asks for small blocks).
    static std::unique_ptr<FileStream> Open(const std::string& path, std::string* error, size_t readAhead = 0);
    // The read-ahead buffer is not cleared: only the bytes read into it are read.
    explicit FileStream(int fd, size_t readAhead = 0)
        : fd_(fd), ahead_(readAhead != 0 ? std::make_unique_for_overwrite<uint8_t[]>(readAhead) : nullptr),
          aheadSize_(readAhead) {}
    ~FileStream() override;
    std::optional<uint64_t> size() const override;
    bool failed() const override { return failed_; }

protected:
    size_t readAt(uint64_t position, uint8_t* dest, size_t wanted) override;

private:
    size_t readFile(uint64_t position, uint8_t* dest, size_t wanted);

    int fd_;
    bool failed_ = false;
    std::unique_ptr<uint8_t[]> ahead_;  // the read-ahead buffer, of aheadSize_ bytes
    size_t aheadSize_ = 0;
    uint64_t aheadAt_ = 0;        // the file position of its first byte
    size_t aheadBytes_ = 0;       // the bytes it holds
};
