// Where a converted picture goes: standard output, a device or pipe written
// in place, or a temporary file beside the destination that is renamed onto
// it only once the picture is whole and on disk.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/tgaconv/encode/picture_writer.h"
#include "tools/tgaconv/folders.h"
#include "tools/tgaconv/system/shared_sync.h"

class OutputFile final : public PictureSink {
public:
    using WriterFactory = std::function<std::unique_ptr<PictureWriter>(FILE*)>;

    // "-" is standard output; any other `path` is the file itself, symbolic
    // links already followed. A file replaced keeps `mode` when given, and
    // its owner and group where we may give them. A pipe with no reader
    // fails at begin(), never waits.
    // Nothing is created before begin().
    OutputFile(std::string path, WriterFactory factory, std::optional<mode_t> mode = std::nullopt);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile() override;

    bool begin(const PictureLayout& layout) override;
    bool row(uint32_t y, std::span<const uint8_t> bytes) override;
    // Finishes the picture and moves it into place; false, with error() set, when that failed.
    bool commit() { return finish() && place(); }
    // The two halves of commit(), which may run on different threads.
    // finish() ends the picture and writes out what is buffered: standard
    // output and a file written in place are then done. place() makes a
    // temporary durable and gives it its name: a crash after the rename
    // must not leave an empty or partial file where the old one was. Each
    // answers false, with error() set and the temporary gone, when it failed.
    // place() syncs through `together` where given, with other files
    // being placed at the time, else alone.
    bool finish();
    bool place(SharedSync* together = nullptr) noexcept;
    // A finished temporary still waiting for place().
    bool placing() const { return finished_ && !temp_.empty(); }
    void discard();
    // Makes the folders the file goes in when they are missing, as the file
    // is begun; those the run made are removed again, while empty, if the
    // file is discarded.
    void makeFolders(MadeFolders* folders) { folders_ = folders; }
    const std::string& error() const { return error_; }

private:
    bool fail(std::string why);
    bool openTemporary();
    bool openInPlace();
    bool adopt(int fd);

    std::string path_;
    WriterFactory factory_;
    std::optional<mode_t> mode_;
    std::string temp_;
    int tempSlot_ = -1;
    FILE* file_ = nullptr;
    std::unique_ptr<PictureWriter> writer_;
    std::string error_;
    MadeFolders* folders_ = nullptr;
    bool finished_ = false;
};

// The temporary name beside `path`: hidden, and within the folder's longest
// name however long the final name is.
std::string TemporaryPattern(const std::string& path);

// The folder that holds `path` ("." for a bare name) and the last name in it.
std::string DirOf(const std::string& path);
std::string BaseOf(const std::string& path);
