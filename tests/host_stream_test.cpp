// The host streams our hosts share: a file stream must feed the filter
// exactly as a buffer stream over the same bytes does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/tga_file.h"
#include "tests/support/traced_stream.h"

namespace {

// Runs a whole decode and answers every output call made.
std::vector<OutputEvent> Decode(HostStreamBase& stream) {
    auto instance = FilterInstance::Create(Filter());
    OutputRecorder recorder(*instance);
    FilterInfo info{};
    EXPECT_EQ(Filter().streamOpen()(stream.handle(), kTgaFileId, nullptr, &info, instance->proc()), kOpenOk);
    EXPECT_EQ(Filter().streamSection()(stream.handle(), instance->proc()), kStreamOk);
    EXPECT_EQ(Filter().streamRead()(stream.handle(), instance->proc()), kReadDelivered);
    return recorder.take();
}

TEST(HostStream, FileStreamDeliversWhatABufferStreamOfTheSameBytesDoes) {
    // Long enough to take three blocks, with a colour map stepped over.
    TgaFile file = ImageFile(2, 24, 70, 50, Ramp(70 * 50 * 3, 7));
    file.colourMapType = 1;
    file.mapEntryBits = 24;
    file.mapLength = 300;
    file.map = Ramp(900, 200);
    const std::vector<uint8_t> bytes = file.bytes();
    ASSERT_GT(bytes.size(), 2 * kBlockSize);

    char path[] = "/tmp/host_stream_testXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);

    const int readFd = open(path, O_RDONLY | O_CLOEXEC);
    unlink(path);
    ASSERT_GE(readFd, 0);
    TracedFileStream fileStream(readFd);
    fileStream.setLogging(true);
    TracedBufferStream buffer(bytes);
    buffer.setLogging(true);

    const auto fromFile = Decode(fileStream);
    EXPECT_EQ(fromFile, Decode(buffer));
    EXPECT_EQ(fileStream.calls(), buffer.calls());
    EXPECT_EQ(fromFile.size(), 2u + 2 * 50) << "section start, header, then a row and a boundary each";
}

// Reads as the reader makes them through a read-ahead buffer smaller than
// the file: the header, the footer and the areas at the end, the rows from
// the start again, reads across the buffer's end, backwards, past the end
// of the file, and longer than the buffer. Each gives the file's bytes.
TEST(HostStream, AFileStreamReadingAheadGivesTheBytesOfEveryRead) {
    std::vector<uint8_t> bytes(20000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    char path[] = "/tmp/host_stream_testXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    const int readFd = open(path, O_RDONLY | O_CLOEXEC);
    unlink(path);
    ASSERT_GE(readFd, 0);
    constexpr size_t kAhead = 1024;
    FileStream stream(readFd, kAhead);
    struct Read {
        uint32_t at, wanted;
    };
    const std::vector<Read> reads = {
        {0, 18},      {19974, 26}, {19479, 495}, {18, 100},  {0, 4096}, {4096, 1000}, {5096, 1000},
        {19990, 100}, {20000, 10}, {3000, 500},  {100, 2048}, {7000, 30}, {7030, 30},  {15000, 4000},
        {0, 18},      {1000, 100}, {30000, 5},
    };
    HostIo* io = stream.handle()->io;
    for (const Read& r : reads) {
        SCOPED_TRACE(std::to_string(r.at) + " + " + std::to_string(r.wanted));
        ASSERT_EQ(io->ioSeek(io, kSeekFromStart, r.at), 0);
        std::vector<uint8_t> got(r.wanted, 0xEE);
        uint32_t count = 0;
        io->ioRead(io, got.data(), static_cast<int32_t>(r.wanted), &count);
        const size_t expected = r.at >= bytes.size() ? 0 : std::min<size_t>(r.wanted, bytes.size() - r.at);
        ASSERT_EQ(count, expected);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + count, bytes.begin() + std::min<size_t>(r.at, bytes.size())));
    }
    EXPECT_FALSE(stream.failed());
}

TEST(HostStream, FileStreamOfAMissingFileSaysWhy) {
    std::string error;
    EXPECT_EQ(FileStream::Open("/nonexistent/dir/file.tga", &error), nullptr);
    EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
