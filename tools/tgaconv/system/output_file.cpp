#include "tools/tgaconv/system/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "tools/tgaconv/system/temp_files.h"

namespace {

constexpr mode_t kFileMode = 0666;
constexpr const char* kTempPrefix = ".";
constexpr const char* kTempSuffix = ".tmp-XXXXXX";
constexpr int kFolderAttempts = 8;

// Read once: umask can only be read by clearing it for a moment, and under
// -j another job reading it in that moment would take 0, give its picture
// mode 0666 and may put 0 back for good.
mode_t CurrentUmask() {
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

// A device or a pipe named as output is written in place: only a regular
// file is replaced by rename.
bool WrittenInPlace(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::string Reason(const char* what) { return errno != 0 ? std::string(what) + ": " + strerror(errno) : what; }

bool IsPipe(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A file replaced keeps its owner and group where we may give them: as
// root both, otherwise a group of ours; as cp and install do.
void KeepOwner(int fd, const std::string& path) {
    struct stat old {};
    if (stat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
    if (fchown(fd, old.st_uid, old.st_gid) == 0) return;
    if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Not permitted: the picture is ours, as a new file would be.
    }
}

}  // namespace

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryPattern(const std::string& path) {
    const std::string dir = DirOf(path);
    const long longest = pathconf(dir.c_str(), _PC_NAME_MAX);
    const size_t limit = longest > 0 ? static_cast<size_t>(longest) : NAME_MAX;
    const size_t extra = strlen(kTempPrefix) + strlen(kTempSuffix);
    std::string base = BaseOf(path);
    if (base.size() + extra > limit) base.resize(limit > extra ? limit - extra : 0);
    return dir + "/" + kTempPrefix + base + kTempSuffix;
}

OutputFile::OutputFile(std::string path, WriterFactory factory, std::optional<mode_t> mode)
    : path_(std::move(path)), factory_(std::move(factory)), mode_(mode) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
}

bool OutputFile::openTemporary() {
    std::string pattern;
    int fd = -1;
    // Another job may remove a folder it made between our making it and our
    // file in it: then it is made again.
    for (int attempt = 0; attempt < kFolderAttempts && fd < 0; ++attempt) {
        if (folders_ != nullptr && !folders_->make(DirOf(path_))) {
            return fail(Reason(("cannot make the folder " + DirOf(path_)).c_str()));
        }
        pattern = TemporaryPattern(path_);
        fd = CreateTempFile(pattern, &tempSlot_);
        if (fd < 0 && (errno != ENOENT || folders_ == nullptr)) break;
    }
    if (fd < 0) {
        const int error = errno;
        if (folders_ != nullptr) folders_->removeEmpty(DirOf(path_));
        return fail(strerror(error));
    }
    // A move, which cannot throw: from here the name is ours to unlink.
    temp_ = std::move(pattern);
    KeepOwner(fd, path_);
    // mkstemp makes the file private; the picture gets the mode of the file
    // it replaces, or the usual one (after the owner: chown clears set-id bits).
    if (fchmod(fd, mode_.value_or(kFileMode & ~CurrentUmask())) != 0) {
        ::close(fd);
        return fail(Reason("cannot set the mode of the temporary file"));
    }
    return adopt(fd);
}

// The descriptor as the stream the picture is written through; closed
// when that fails.
bool OutputFile::adopt(int fd) {
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int error = errno;
        ::close(fd);
        if (error == ENOMEM) throw std::bad_alloc();
        return fail(strerror(error));
    }
    return true;
}

// A pipe with no reader would hold the open for ever: it is opened without
// waiting, then written as any file is.
bool OutputFile::openInPlace() {
    const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENXIO && IsPipe(path_)) return fail("no process reads the pipe");
        return fail(strerror(errno));
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(strerror(error));
    }
    return adopt(fd);
}

bool OutputFile::begin(const PictureLayout& layout) {
    if (path_ == "-") {
        file_ = stdout;
    } else if (WrittenInPlace(path_)) {
        if (!openInPlace()) return false;
    } else if (!openTemporary()) {
        return false;
    }
    writer_ = factory_(file_);
    if (!writer_->begin(layout)) return fail("cannot encode the picture");
    return true;
}

bool OutputFile::row(uint32_t y, std::span<const uint8_t> bytes) {
    errno = 0;
    if (writer_ == nullptr || !writer_->row(y, bytes)) return fail(errno != 0 ? strerror(errno) : "write failed");
    return true;
}

bool OutputFile::finish() {
    if (writer_ == nullptr) return false;
    errno = 0;
    if (!writer_->finish()) return fail(errno != 0 ? strerror(errno) : "write failed");
    writer_.reset();
    // Only begin() makes a writer, and what it captured may be gone once we return.
    factory_ = nullptr;
    if (file_ == stdout) {
        file_ = nullptr;
        if (fflush(stdout) == 0 && ferror(stdout) == 0) return true;
        const int error = errno;
        // Told as this picture's failure, not again as standard output's.
        clearerr(stdout);
        return fail(strerror(error));
    }
    if (temp_.empty()) {
        FILE* file = file_;
        file_ = nullptr;
        if (fclose(file) == 0) return true;
        return fail(strerror(errno));
    }
    if (fflush(file_) != 0) {
        fail(strerror(errno));
        discard();
        return false;
    }
    finished_ = true;
    return true;
}

bool OutputFile::place(SharedSync* together) noexcept {
    if (temp_.empty()) return true;
    if (!finished_ || file_ == nullptr) return false;
    FILE* file = file_;
    file_ = nullptr;
    const bool written = together != nullptr ? together->sync(fileno(file)) : fsync(fileno(file)) == 0;
    const int synced = errno;
    if (fclose(file) != 0 || !written || rename(temp_.c_str(), path_.c_str()) != 0) {
        const int error = written ? errno : synced;
        discard();
        // Short of memory for the reason, the failure is still told.
        try {
            fail(strerror(error));
        } catch (const std::bad_alloc&) {
        }
        return false;
    }
    ForgetTempFile(tempSlot_);
    tempSlot_ = -1;
    temp_.clear();
    return true;
}

void OutputFile::discard() {
    writer_.reset();
    if (file_ == stdout) clearerr(stdout);
    if (file_ != nullptr && file_ != stdout) fclose(file_);
    file_ = nullptr;
    const bool hadTemporary = !temp_.empty();
    if (hadTemporary) unlink(temp_.c_str());
    ForgetTempFile(tempSlot_);
    tempSlot_ = -1;
    temp_.clear();
    finished_ = false;
    // The folders made for it go too, unless another picture is in them.
    // Short of memory even for their names, they stay: discard() runs in
    // the destructor and must not throw.
    if (folders_ != nullptr && hadTemporary) {
        try {
            folders_->removeEmpty(DirOf(path_));
        } catch (const std::bad_alloc&) {
        }
    }
}
