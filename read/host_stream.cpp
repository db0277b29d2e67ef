/*
 * Serves a filter's read and seek callbacks from memory or a file. Both callbacks recover the
 * stream object from the I/O pointer and share one current position: a seek sets it, a read passes
 * it to the subclass's readAt and advances it by the bytes given. The subclasses keep no position
 * of their own, so readAt may be asked for any offset.
 */
#include "read/host_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Reads shorter than the filter's 4 KiB blocks: the file's own records.
constexpr size_t kAsideReadBytes = 4096;

}  // namespace

// The handle points into this very object, so the object must stay at its address while the filter
// holds the handle.
HostStreamBase::HostStreamBase() {
    io_.io.ioRead = &HostStreamBase::IoRead;
    io_.io.ioSeek = &HostStreamBase::IoSeek;
    io_.owner = this;
    stream_.io = &io_.io;
}

int32_t HostStreamBase::IoRead(HostIo* io, void* dest, int32_t wanted, uint32_t* count) {
    HostStreamBase* self = reinterpret_cast<Io*>(io)->owner;
    size_t given = 0;
    if (wanted > 0) {
        given = self->readAt(self->position_, static_cast<uint8_t*>(dest), static_cast<size_t>(wanted));
    }
    self->position_ += given;
    *count = static_cast<uint32_t>(given);
    // The status is 0 even at the end or after a failed read: the filter sees only a short count,
    // and failed() tells the two apart.
    return 0;
}

int32_t HostStreamBase::IoSeek(HostIo* io, int32_t origin, uint32_t position) {
    HostStreamBase* self = reinterpret_cast<Io*>(io)->owner;
    self->seeking(origin, position);
    // The hook above has already been told of a seek refused here; the position stays as it was.
    if (origin != kSeekFromStart) return -1;
    self->position_ = position;
    return 0;
}

size_t BufferStream::readAt(uint64_t position, uint8_t* dest, size_t wanted) {
    // Checked first because the unsigned subtraction below would wrap. With 10 bytes, a read of 4
    // at position 8 gives 2.
    if (position >= bytes_.size()) return 0;
    const size_t given = std::min<uint64_t>(wanted, bytes_.size() - position);
    memcpy(dest, bytes_.data() + position, given);
    return given;
}

size_t MemoryStream::readAt(uint64_t position, uint8_t* dest, size_t wanted) {
    if (position >= bytes_.size()) return 0;
    const size_t given = std::min<uint64_t>(wanted, bytes_.size() - position);
    memcpy(dest, bytes_.data() + position, given);
    return given;
}

std::unique_ptr<FileStream> FileStream::Open(const std::string& path, std::string* error, size_t readAhead) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error != nullptr) *error = strerror(errno);
        return nullptr;
    }
    // The stream owns the descriptor from here and closes it when destroyed.
    return std::make_unique<FileStream>(fd, readAhead);
}

FileStream::~FileStream() { ::close(fd_); }

std::optional<uint64_t> FileStream::size() const {
    struct stat st {};
    // Only a regular file's st_size is taken as a length; a pipe or device answers nothing.
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

size_t FileStream::readAt(uint64_t position, uint8_t* dest, size_t wanted) {
    if (ahead_ == nullptr || wanted >= aheadSize_) return readFile(position, dest, wanted);
    if (position < aheadAt_ || position + wanted > aheadAt_ + aheadBytes_) {
        // A short read far past the buffer (the footer, the areas it points
        // to) is read alone: the buffer keeps the bytes the image's rows are
        // read from next, which would otherwise be read again.
        if (aheadBytes_ != 0 && wanted < kAsideReadBytes && position >= aheadAt_ + 2 * aheadSize_) {
            return readFile(position, dest, wanted);
        }
        aheadAt_ = position;
        aheadBytes_ = readFile(position, ahead_.get(), aheadSize_);
    }
    // After a refill this is 0; the count is still clipped, since the file may have ended before
    // filling the buffer.
    const uint64_t from = position - aheadAt_;
    const size_t given = from >= aheadBytes_ ? 0 : std::min<uint64_t>(wanted, aheadBytes_ - from);
    memcpy(dest, ahead_.get() + from, given);
    return given;
}

size_t FileStream::readFile(uint64_t position, uint8_t* dest, size_t wanted) {
    size_t given = 0;
    while (given < wanted) {
        const ssize_t n = ::pread(fd_, dest + given, wanted - given, static_cast<off_t>(position + given));
        // A signal before any byte arrived is no failure: ask again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed_ = true;
        if (n <= 0) break;
        given += static_cast<size_t>(n);
    }
    return given;
}
