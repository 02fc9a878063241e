// pe_walk for Linux: the arguments, the file mapped read-only, the text in
// Big5 (or UTF-8 with --utf8) on standard output.
#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "drill.h"
#include "walk.h"

static void write_all(int fd, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Text from one encoding to another through iconv; a character the target
// lacks, or bytes that are no character of the source, become '?'.
static std::string convert(const std::string &text, const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return text;
    // A UTF-8 character is skipped whole, a Big5 byte alone.
    bool utf8_source = std::strcmp(from, "UTF-8") == 0;
    std::string out;
    char buf[4096];
    char *in = const_cast<char *>(text.data());
    size_t left = text.size();
    while (left) {
        char *o = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &in, &left, &o, &room);
        out.append(buf, size_t(o - buf));
        if (r == size_t(-1) && (errno == EILSEQ || errno == EINVAL)) {
            out.push_back('?');
            do {
                ++in;
                --left;
            } while (utf8_source && left && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
        } else if (r == size_t(-1) && errno != E2BIG) {
            break;
        }
    }
    iconv_close(cd);
    return out;
}

static std::string to_big5(const std::string &utf8) { return convert(utf8, "BIG5", "UTF-8"); }
// The learner's answers in Big5 (the terminal of the Big5 output) to UTF-8.
static std::string from_big5(const std::string &big5) { return convert(big5, "UTF-8", "BIG5"); }

static void emit(int fd, const std::string &text, bool utf8) { write_all(fd, utf8 ? text : to_big5(text)); }

int main(int argc, char **argv) {
    walk::Options o;
    std::string message;
    bool utf8 = false;
    for (int i = 1; i < argc; ++i) utf8 = utf8 || std::strcmp(argv[i], "--utf8") == 0;
    drill::Options d;
    std::vector<const char *> rest;
    if (!drill::take_options(argc, argv, d, rest, message) || !walk::parse_options(int(rest.size()), rest.data(), o, message)) {
        emit(2, message, utf8);
        return walk::kUsage;
    }
    // Non-blocking, so that a FIFO without a writer does not hold the open.
    int fd = open(o.file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        emit(2, "錯誤：讀不到檔案 " + o.file + "（" + std::strerror(errno) + "）\n", utf8);
        if (fd >= 0) close(fd);
        return walk::kUsage;
    }
    if (!S_ISREG(st.st_mode)) {
        emit(2, "錯誤：" + o.file + " 不是一般檔案（是資料夾、FIFO 或裝置），無法走讀\n", utf8);
        close(fd);
        return walk::kUsage;
    }
    uint64_t size = uint64_t(st.st_size);
    const uint8_t *data = nullptr;
    void *map = MAP_FAILED;
    if (size > 0) {
        map = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            emit(2, "錯誤：讀不到檔案 " + o.file + "（" + std::strerror(errno) + "）\n", utf8);
            close(fd);
            return walk::kUsage;
        }
        data = static_cast<const uint8_t *>(map);
    }
    close(fd);
    std::string out;
    int code = walk::kWalked;
    if (d.on) {
        drill::Io io;
        io.read_line = [&](std::string &line) {
            if (!std::getline(std::cin, line)) return false;
            if (!o.utf8) line = from_big5(line);
            return true;
        };
        io.write = [&](const std::string &text) { emit(1, text, o.utf8); };
        io.error = [&](const std::string &text) { emit(2, text, o.utf8); };
        code = drill::run(d, data, size, io);
    } else {
        code = walk::run(o, data, size, out);
        emit(code == walk::kWalked ? 1 : 2, out, o.utf8);
    }
    if (map != MAP_FAILED) munmap(map, size_t(size));
    return code;
}
