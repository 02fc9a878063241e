// pe_walk for Linux: the arguments, the file read into memory of its own,
// the text in Big5 (or UTF-8 with --utf8) on standard output as it is made.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "big5.h"
#include "drill.h"
#include "lines.h"
#include "picture.h"
#include "walk.h"
#include "wording.h"

namespace {

// Standard output or error, Big5 unless --utf8. A failed write is kept
// (the first errno) and nothing more is written there.
struct Stream {
    int fd;
    bool utf8;
    int failed = 0;
    std::string big5;

    Stream(int to, bool as_utf8) : fd(to), utf8(as_utf8) {}

    void write_all(const char *p, size_t n) {
        while (n && !failed) {
            ssize_t done = ::write(fd, p, n);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                failed = done < 0 ? errno : EIO;
                return;
            }
            p += done;
            n -= size_t(done);
        }
    }
    void put(const char *p, size_t n) {
        if (utf8) return write_all(p, n);
        big5.clear();
        walk::big5::from_utf8(p, n, big5);
        write_all(big5.data(), big5.size());
    }
    void put(const std::string &s) { put(s.data(), s.size()); }
};

std::string errno_text(int e) { return std::strerror(e); }

// The picture's SVG to its path, as UTF-8 bytes; 0 or the errno of the
// open, a write or the close.
int write_file(const std::string &path, const std::string &text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    Stream file{fd, true};
    file.write_all(text.data(), text.size());
    int e = file.failed;
    if (close(fd) != 0 && !e) e = errno;
    return e;
}

// The file's bytes in memory of the walk's own, so that a file cut short
// or changed while it is walked cannot fault the walk (as a mapping of it
// would, with SIGBUS): the ranges that hold data read with pread, the holes
// of a sparse file left as pages never touched. Returns 0 or the errno of a
// failed read, with short set when the file gave fewer bytes than its size.
int read_whole(int fd, uint64_t size, uint8_t *data, bool &short_read) {
    short_read = false;
    uint64_t at = 0;
    bool holes = true;
    while (at < size) {
        uint64_t from = at, to = size;
        if (holes) {
            off_t d = lseek(fd, off_t(at), SEEK_DATA);
            if (d < 0 && errno == ENXIO) break;  // only a hole left, or the file got shorter: checked below
            if (d < 0) {
                holes = false;  // a file system without holes to tell: all of it read
            } else {
                from = uint64_t(d);
                off_t h = lseek(fd, d, SEEK_HOLE);
                to = h < 0 ? size : std::min(size, uint64_t(h));
            }
        }
        while (from < to) {
            size_t want = size_t(std::min<uint64_t>(to - from, 1u << 30));
            ssize_t n = pread(fd, data + from, want, off_t(from));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) {
                short_read = true;
                return 0;
            }
            from += uint64_t(n);
        }
        at = to;
    }
    struct stat after;
    if (fstat(fd, &after) == 0 && uint64_t(after.st_size) < size) short_read = true;
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    walk::Options o;
    std::string message;
    bool utf8 = false;
    for (int i = 1; i < argc; ++i) utf8 = utf8 || std::strcmp(argv[i], "--utf8") == 0;
    Stream out{1, utf8}, err{2, utf8};
    drill::Options d;
    std::vector<const char *> rest;
    if (!drill::take_options(argc, argv, d, rest, message) || !walk::parse_options(int(rest.size()), rest.data(), o, message)) {
        err.put(message);
        return walk::kUsage;
    }
    // Non-blocking, so that a FIFO without a writer does not hold the open.
    int fd = open(o.file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        err.put(walk::unreadable(o.file, errno_text(errno)));
        if (fd >= 0) close(fd);
        return walk::kUsage;
    }
    if (!S_ISREG(st.st_mode)) {
        err.put("錯誤：" + walk::terminal_safe(o.file) + " 不是一般檔案（是資料夾、FIFO 或裝置），無法走讀\n");
        close(fd);
        return walk::kUsage;
    }
    uint64_t size = uint64_t(st.st_size);
    uint8_t *data = nullptr;
    if (size > 0) {
        // Reserved, not committed: the pages of a hole stay untouched.
        void *m = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        int e = m == MAP_FAILED ? errno : 0;
        bool short_read = false;
        if (!e) e = read_whole(fd, size, static_cast<uint8_t *>(m), short_read);
        if (e || short_read) {
            err.put(e ? walk::unreadable(o.file, errno_text(e)) : walk::cut_while_read(o.file, size));
            if (m != MAP_FAILED) munmap(m, size_t(size));
            close(fd);
            return walk::kUsage;
        }
        data = static_cast<uint8_t *>(m);
    }
    close(fd);
    int code = walk::kWalked;
    if (d.on) {
        drill::Lines lines([](char *buf, size_t n) -> size_t {
            for (;;) {
                ssize_t got = ::read(0, buf, n);
                if (got < 0 && errno == EINTR) continue;
                return got > 0 ? size_t(got) : 0;
            }
        });
        drill::Io io;
        io.read_line = [&](std::string &line) { return drill::next_answer(lines, line, !o.utf8); };
        io.write = [&](const std::string &text) { out.put(text); };
        io.error = [&](const std::string &text) { err.put(text); };
        code = drill::run(d, data, size, io);
    } else if (o.picture) {
        std::string svg, error;
        walk::Out text([&](const char *p, size_t n) { svg.append(p, n); });
        code = walk::run(o, data, size, text, error);
        text.flush();
        int e = code == walk::kWalked ? write_file(o.picture_out, svg) : 0;
        if (code != walk::kWalked) err.put(error);
        else if (e) err.put(walk::picture_unwritable(o.picture_out, errno_text(e))), code = walk::kUsage;
        else out.put(walk::picture_written(o.picture_out));
    } else {
        walk::Out text([&](const char *p, size_t n) { out.put(p, n); });
        std::string error;
        code = walk::run(o, data, size, text, error);
        text.flush();
        if (code != walk::kWalked) err.put(error);
    }
    if (data) munmap(data, size_t(size));
    // What could not be written is said, and so is a close that fails (the
    // last chance a file system has to report a lost write).
    if (close(1) != 0 && !out.failed) out.failed = errno;
    if (out.failed) {
        err.put(walk::unwritable(errno_text(out.failed)));
        return walk::kUsage;
    }
    return code;
}
