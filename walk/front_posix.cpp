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

// UTF-8 to Big5; a character Big5 lacks becomes '?'.
static std::string to_big5(const std::string &utf8) {
    iconv_t cd = iconv_open("BIG5", "UTF-8");
    if (cd == iconv_t(-1)) return utf8;
    std::string out;
    char buf[4096];
    char *in = const_cast<char *>(utf8.data());
    size_t left = utf8.size();
    while (left) {
        char *o = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &in, &left, &o, &room);
        out.append(buf, size_t(o - buf));
        if (r == size_t(-1) && errno == EILSEQ) {
            out.push_back('?');
            do {
                ++in;
                --left;
            } while (left && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
        } else if (r == size_t(-1) && errno != E2BIG) {
            break;
        }
    }
    iconv_close(cd);
    return out;
}

// The learner's answers in Big5 (the terminal of the Big5 output) to UTF-8;
// a byte Big5 lacks becomes '?'.
static std::string from_big5(const std::string &big5) {
    iconv_t cd = iconv_open("UTF-8", "BIG5");
    if (cd == iconv_t(-1)) return big5;
    std::string out;
    char buf[4096];
    char *in = const_cast<char *>(big5.data());
    size_t left = big5.size();
    while (left) {
        char *o = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &in, &left, &o, &room);
        out.append(buf, size_t(o - buf));
        if (r == size_t(-1) && (errno == EILSEQ || errno == EINVAL)) {
            out.push_back('?');
            ++in;
            --left;
        } else if (r == size_t(-1) && errno != E2BIG) {
            break;
        }
    }
    iconv_close(cd);
    return out;
}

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
