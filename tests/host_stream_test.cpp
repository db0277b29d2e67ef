// The host streams our hosts share: a file stream must feed the filter
// exactly as a buffer stream over the same bytes does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(HostStream, FileStreamOfAMissingFileSaysWhy) {
    std::string error;
    EXPECT_EQ(FileStream::Open("/nonexistent/dir/file.tga", &error), nullptr);
    EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
