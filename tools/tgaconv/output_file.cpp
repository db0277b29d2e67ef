/*
 * Carries one picture through a writer to its destination: begin() opens the stream and has the
 * factory make a writer on it, row() feeds that writer, and commit() finishes it and closes what
 * was opened. A destination that is a regular file or does not exist yet is written under a
 * temporary name and renamed at commit, so an older picture stays whole until then. discard(),
 * which the destructor also runs, drops whatever is left.
 */
#include "tools/tgaconv/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr mode_t kFileMode = 0666;

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A device or a pipe named as output is written in place: only a regular
// file is replaced by rename.
bool WrittenInPlace(const std::string& path) {
    struct stat st {};
    // A path that stat cannot find counts as false, so a new file takes the temporary route too.
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

OutputFile::OutputFile(std::string path, WriterFactory factory) : path_(std::move(path)), factory_(std::move(factory)) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::begin(const OutputLayout& layout) {
    if (path_ == "-") {
        file_ = stdout;
    } else if (WrittenInPlace(path_)) {
        file_ = fopen(path_.c_str(), "wb");
        if (file_ == nullptr) {
            error_ = strerror(errno);
            return false;
        }
    } else {
        // Kept in the destination's directory because rename cannot cross filesystems: "out/a.png"
        // gives "out/.a.png.tmp-" and six characters filled in by mkstemp.
        std::string pattern = DirOf(path_) + "/." + BaseOf(path_) + ".tmp-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            error_ = strerror(errno);
            return false;
        }
        // Recorded before the steps that can still fail, so that discard() removes the file.
        temp_ = pattern;
        // mkstemp makes the file private; the picture gets the usual mode.
        fchmod(fd, kFileMode & ~CurrentUmask());
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            error_ = strerror(errno);
            ::close(fd);
            return false;
        }
    }
    writer_ = factory_(file_);
    if (!writer_->begin(layout)) {
        error_ = "cannot encode the picture";
        return false;
    }
    return true;
}

bool OutputFile::row(uint32_t y, std::span<const uint8_t> bytes) {
    if (writer_ == nullptr || !writer_->row(y, bytes)) {
        if (error_.empty()) error_ = errno != 0 ? strerror(errno) : "write failed";
        return false;
    }
    return true;
}

bool OutputFile::commit() {
    if (writer_ == nullptr) return false;
    if (!writer_->finish()) {
        error_ = errno != 0 ? strerror(errno) : "write failed";
        return false;
    }
    writer_.reset();
    if (file_ == stdout) return true;
    FILE* file = file_;
    // Cleared before closing, so that discard() cannot close the stream twice.
    file_ = nullptr;
    if (temp_.empty()) {
        if (fclose(file) == 0) return true;
        error_ = strerror(errno);
        return false;
    }
    // fclose writes out the last buffered bytes; if it fails, the rename is skipped and the
    // destination stays as it was.
    if (fclose(file) != 0 || rename(temp_.c_str(), path_.c_str()) != 0) {
        error_ = strerror(errno);
        unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    temp_.clear();
    return true;
}

void OutputFile::discard() {
    writer_.reset();
    if (file_ != nullptr && file_ != stdout) fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}
