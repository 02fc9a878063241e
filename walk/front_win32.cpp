// pe_walk.exe: the Windows console front. The arguments as UTF-16, the file
// read into memory of its own, the text as it is made: through WriteConsoleW
// in a console (the Chinese shows whatever the code page), else as bytes
// with CRLF line ends: Big5 by default, UTF-8 with --utf8.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "big5.h"
#include "drill.h"
#include "lines.h"
#include "picture.h"
#include "walk.h"
#include "wording.h"

namespace {

// The largest file read. Measured under Wine: large-address-aware, one
// piece of 1.75 GiB can be had beside the walk and 2 GiB cannot (without
// the flag not even 1 GiB); the limit leaves room for the facts.
const uint64_t kMaxRead = uint64_t(1536) << 20;
const char kMaxReadText[] = "1.5 GiB";

std::wstring widen(const char *s, size_t len, UINT code_page) {
    if (!len) return std::wstring();
    int n = MultiByteToWideChar(code_page, 0, s, int(len), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(code_page, 0, s, int(len), &w[0], n);
    return w;
}

std::string narrow(const std::wstring &w, UINT code_page) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(code_page, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(code_page, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

std::string error_text(DWORD code) {
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string s = text ? narrow(text, CP_UTF8) : std::string();
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
}

std::string last_error_text() { return error_text(GetLastError()); }

// Standard output or error: a console gets UTF-16, anything else bytes
// with CRLF line ends (a redirected walk is a text file for Notepad, which
// before Windows 10 1809 shows LF-only text as one line), Big5 unless
// --utf8; each block converted once. A failed write is kept (the first
// error) and nothing more is written there.
struct Stream {
    DWORD which;
    bool utf8;
    HANDLE h = nullptr;
    bool console = false;
    bool crlf = false;
    DWORD failed = 0;
    std::string big5, lines;

    Stream(DWORD stream, bool as_utf8) : which(stream), utf8(as_utf8) {}
    void open() {
        h = GetStdHandle(which);
        DWORD mode = 0;
        console = h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
        crlf = !console;
    }
    void put(const char *p, size_t n) {
        if (failed || !n) return;
        if (h == INVALID_HANDLE_VALUE || h == nullptr) {
            failed = ERROR_INVALID_HANDLE;
            return;
        }
        DWORD done = 0;
        if (console) {
            std::wstring w = widen(p, n, CP_UTF8);
            // In pieces: old consoles refuse very long writes.
            for (size_t at = 0; at < w.size() && !failed; at += 8192) {
                DWORD k = DWORD(std::min<size_t>(8192, w.size() - at));
                if (!WriteConsoleW(h, w.data() + at, k, &done, nullptr)) failed = GetLastError();
            }
            return;
        }
        if (crlf) {
            // The walk's text has LF alone; each block stands by itself.
            lines.clear();
            for (const char *q = p; q != p + n; ++q) {
                if (*q == '\n') lines += '\r';
                lines += *q;
            }
            p = lines.data();
            n = lines.size();
        }
        if (!utf8) {
            big5.clear();
            walk::big5::from_utf8(p, n, big5);
            p = big5.data();
            n = big5.size();
        }
        while (n && !failed) {
            DWORD k = DWORD(std::min<size_t>(1 << 20, n));
            if (!WriteFile(h, p, k, &done, nullptr) || done == 0) {
                failed = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
                return;
            }
            p += done;
            n -= done;
        }
    }
    void put(const std::string &s) { put(s.data(), s.size()); }
};

// The learner's answers: from a console as UTF-16 (whatever its code page)
// made UTF-8, else bytes; cut into bounded lines by drill::Lines.
struct Answers {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    bool console = false;
    std::string typed;
    size_t typed_at = 0;

    size_t read(char *buf, size_t n) {
        if (h == INVALID_HANDLE_VALUE || h == nullptr) return 0;
        DWORD done = 0;
        if (!console) return ReadFile(h, buf, DWORD(n), &done, nullptr) ? size_t(done) : 0;
        while (typed_at == typed.size()) {
            wchar_t w[512];
            if (!ReadConsoleW(h, w, 512, &done, nullptr) || done == 0) return 0;
            typed = narrow(std::wstring(w, done), CP_UTF8);
            typed_at = 0;
        }
        size_t k = std::min(n, typed.size() - typed_at);
        std::copy(typed.data() + typed_at, typed.data() + typed_at + k, buf);
        typed_at += k;
        return k;
    }
};

// The picture's SVG to its path, as UTF-8 bytes with its LF line ends (the
// same bytes as the native front's); "" or why not.
std::string write_file(const std::string &path, const std::string &text) {
    std::wstring name = widen(path.data(), path.size(), CP_UTF8);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error_text();
    Stream file{STD_OUTPUT_HANDLE, true};
    file.h = h;
    file.put(text);
    std::string why = file.failed ? error_text(file.failed) : std::string();
    if (!CloseHandle(h) && why.empty()) why = last_error_text();
    return why;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i], CP_UTF8));
    std::vector<const char *> pointers;
    bool utf8 = false;
    for (const std::string &a : args) {
        pointers.push_back(a.c_str());
        utf8 = utf8 || a == "--utf8";
    }
    Stream out{STD_OUTPUT_HANDLE, utf8}, err{STD_ERROR_HANDLE, utf8};
    out.open();
    err.open();
    walk::Options o;
    drill::Options d;
    std::vector<const char *> rest;
    std::string message;
    if (!drill::take_options(argc, pointers.data(), d, rest, message)
        || !walk::parse_options(int(rest.size()), rest.data(), o, message)) {
        err.put(message);
        return walk::kUsage;
    }
    std::wstring path = widen(o.file.data(), o.file.size(), CP_UTF8);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        err.put(walk::unreadable(o.file, last_error_text()));
        return walk::kUsage;
    }
    LARGE_INTEGER size;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        err.put("錯誤：" + walk::terminal_safe(o.file) + " 不是一般檔案（是資料夾、管道或裝置），無法走讀\n");
        CloseHandle(file);
        return walk::kUsage;
    }
    uint64_t bytes = uint64_t(size.QuadPart);
    if (bytes > kMaxRead) {
        err.put("錯誤：" + walk::terminal_safe(o.file) + " 超過 " + kMaxReadText + "，32 位元的 pe_walk.exe 無法一次讀入\n");
        CloseHandle(file);
        return walk::kUsage;
    }
    // The bytes read, not mapped: a file cut short meanwhile gives a short
    // read, said, never a page fault.
    uint8_t *data = nullptr;
    if (bytes > 0) {
        data = static_cast<uint8_t *>(VirtualAlloc(nullptr, SIZE_T(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        std::string why = data ? std::string() : last_error_text();
        bool cut = false;
        for (uint64_t at = 0; data && at < bytes && why.empty() && !cut;) {
            DWORD done = 0;
            DWORD want = DWORD(std::min<uint64_t>(bytes - at, 1u << 24));
            if (!ReadFile(file, data + at, want, &done, nullptr)) why = last_error_text();
            cut = why.empty() && done == 0;
            at += done;
        }
        LARGE_INTEGER after;
        if (why.empty() && GetFileSizeEx(file, &after) && uint64_t(after.QuadPart) < bytes) cut = true;
        if (cut || !why.empty()) {
            err.put(cut ? walk::cut_while_read(o.file, bytes) : walk::unreadable(o.file, why));
            if (data) VirtualFree(data, 0, MEM_RELEASE);
            CloseHandle(file);
            return walk::kUsage;
        }
    }
    CloseHandle(file);
    int code = walk::kWalked;
    if (d.on) {
        Answers in;
        DWORD mode = 0;
        in.console = in.h != INVALID_HANDLE_VALUE && in.h != nullptr && GetConsoleMode(in.h, &mode);
        drill::Lines lines([&in](char *buf, size_t n) { return in.read(buf, n); });
        drill::Io io;
        io.read_line = [&](std::string &line) {
            if (!drill::next_answer(lines, line, !in.console && !o.utf8)) return false;
            // Ctrl+Z at the start of a line is a console's end of input.
            return !(in.console && !line.empty() && line[0] == '\x1a');
        };
        io.write = [&](const std::string &text) { out.put(text); };
        io.error = [&](const std::string &text) { err.put(text); };
        code = drill::run(d, data, bytes, io);
    } else if (o.picture) {
        std::string svg, error;
        walk::Out text([&](const char *p, size_t n) { svg.append(p, n); });
        code = walk::run(o, data, bytes, text, error);
        text.flush();
        std::string why = code == walk::kWalked ? write_file(o.picture_out, svg) : std::string();
        if (code != walk::kWalked) err.put(error);
        else if (!why.empty()) err.put(walk::picture_unwritable(o.picture_out, why)), code = walk::kUsage;
        else out.put(walk::picture_written(o.picture_out));
    } else {
        walk::Out text([&](const char *p, size_t n) { out.put(p, n); });
        std::string error;
        code = walk::run(o, data, bytes, text, error);
        text.flush();
        if (code != walk::kWalked) err.put(error);
    }
    if (data) VirtualFree(data, 0, MEM_RELEASE);
    if (!out.failed && !out.console && out.h != INVALID_HANDLE_VALUE && out.h != nullptr && !CloseHandle(out.h))
        out.failed = GetLastError();
    if (out.failed) {
        err.put(walk::unwritable(error_text(out.failed)));
        return walk::kUsage;
    }
    return code;
}
