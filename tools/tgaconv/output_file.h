// Where a converted picture goes: standard output, or a temporary file beside
// the destination that is renamed onto it only once the picture is whole.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/tgaconv/picture_writer.h"

class OutputFile final : public ImageSink {
public:
    using WriterFactory = std::function<std::unique_ptr<PictureWriter>(FILE*)>;

    // "-" is standard output. Nothing is created before begin().
    OutputFile(std::string path, WriterFactory factory);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile() override;

    bool begin(const OutputLayout& layout) override;
    bool row(uint32_t y, std::span<const uint8_t> bytes) override;
    // Finishes the picture and moves it into place; false, with error() set, when that failed.
    bool commit();
    void discard();
    const std::string& error() const { return error_; }

private:
    std::string path_;
    WriterFactory factory_;
    std::string temp_;
    FILE* file_ = nullptr;
    std::unique_ptr<PictureWriter> writer_;
    std::string error_;
};
