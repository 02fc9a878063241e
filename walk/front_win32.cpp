// pe_walk.exe: the Windows console front. The arguments as UTF-16, the file
// mapped read-only, the text through WriteConsoleW in a console (the Chinese
// shows whatever the code page), else as bytes: Big5 (code page 950) by
// default, UTF-8 with --utf8.
#include <windows.h>

#include <string>
#include <vector>

#include "drill.h"
#include "walk.h"

// A 32-bit process maps at most this much of a file at once.
static const uint64_t kMaxMapped = uint64_t(1) << 30;

// Converts in two calls: the first, with no buffer, returns the length in UTF-16 units, and the
// second fills a string of that size. The byte count is passed explicitly, so no terminator is
// added. Empty input returns early because the API treats a zero length as an error.
static std::wstring widen(const std::string &s, UINT code_page) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(code_page, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(code_page, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

// The reverse of widen, with the same two calls. A character the code page lacks becomes the
// system's default character.
static std::string narrow(const std::wstring &w, UINT code_page) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(code_page, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(code_page, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

static void emit(DWORD which, const std::string &utf8, bool as_utf8) {
    HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
    DWORD mode = 0, done = 0;
    // GetConsoleMode succeeds only on a console handle, so failure here means the output is
    // redirected to a file or pipe.
    if (GetConsoleMode(h, &mode)) {
        std::wstring w = widen(utf8, CP_UTF8);
        // In pieces: old consoles refuse very long writes.
        for (size_t at = 0; at < w.size(); at += 8192) {
            // 20000 units go out as 8192, 8192 and 3616.
            DWORD n = DWORD(std::min<size_t>(8192, w.size() - at));
            if (!WriteConsoleW(h, w.data() + at, n, &done, nullptr)) break;
        }
        return;
    }
    // Windows converts between a code page and UTF-16 only, so Big5 is reached by way of UTF-16.
    std::string bytes = as_utf8 ? utf8 : narrow(widen(utf8, CP_UTF8), 950);
    for (size_t at = 0; at < bytes.size();) {
        DWORD n = DWORD(std::min<size_t>(1 << 20, bytes.size() - at));
        // A write may take fewer bytes than asked, so the offset advances by done. Stopping at
        // zero keeps the loop from spinning.
        if (!WriteFile(h, bytes.data() + at, n, &done, nullptr) || done == 0) break;
        at += done;
    }
}

// One line of the learner's answer (UTF-8): from a console as UTF-16,
// whatever its code page; else bytes, Big5 unless --utf8. pending keeps
// what was read past the line's end.
static bool read_answer(std::string &line, std::string &pending, bool as_utf8) {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    DWORD mode = 0;
    bool console = GetConsoleMode(h, &mode) != 0;
    for (;;) {
        // pending is searched before anything is read: if one read brought "A\nB\n", this call
        // returns "A" and the next returns "B" without touching the handle. Only the line feed is
        // removed, so a carriage return before it stays in line.
        size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        DWORD done = 0;
        if (console) {
            wchar_t buf[512];
            if (!ReadConsoleW(h, buf, 512, &done, nullptr) || done == 0) break;
            pending += narrow(std::wstring(buf, done), CP_UTF8);
            // Ctrl+Z at the start of a line is a console's end of input.
            if (pending[0] == '\x1a') return false;
        } else {
            char buf[512];
            if (!ReadFile(h, buf, sizeof buf, &done, nullptr) || done == 0) break;
            std::string bytes(buf, done);
            pending += as_utf8 ? bytes : narrow(widen(bytes, 950), CP_UTF8);
        }
    }
    // The last line without its line end still counts.
    if (pending.empty()) return false;
    line.swap(pending);
    // The swap left the caller's old text in pending; uncleared, it would come back as another
    // answer on the next call.
    pending.clear();
    return true;
}

// Must run before any other API call that could replace the thread's last error code. The system
// allocates the text, hence the LocalFree.
static std::string last_error_text() {
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   GetLastError(), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string s = text ? narrow(text, CP_UTF8) : std::string();
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

int wmain(int argc, wchar_t **argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i], CP_UTF8));
    std::vector<const char *> pointers;
    // Looked up ahead of the real parsing, because a parsing error must already be printed in the
    // right encoding.
    bool utf8 = false;
    for (const std::string &a : args) {
        // These pointers reach into the strings of args, so they are taken only once args is
        // complete; a later push_back could move the strings.
        pointers.push_back(a.c_str());
        utf8 = utf8 || a == "--utf8";
    }
    walk::Options o;
    drill::Options d;
    std::vector<const char *> rest;
    std::string message;
    if (!drill::take_options(argc, pointers.data(), d, rest, message)
        || !walk::parse_options(int(rest.size()), rest.data(), o, message)) {
        emit(STD_ERROR_HANDLE, message, utf8);
        return walk::kUsage;
    }
    std::wstring path = widen(o.file, CP_UTF8);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        emit(STD_ERROR_HANDLE, "錯誤：讀不到檔案 " + o.file + "（" + last_error_text() + "）\n", utf8);
        return walk::kUsage;
    }
    LARGE_INTEGER size;
    // Pipes and devices can be opened too, so the type is checked before the size is asked for.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        emit(STD_ERROR_HANDLE, "錯誤：" + o.file + " 不是一般檔案（是資料夾、管道或裝置），無法走讀\n", utf8);
        CloseHandle(file);
        return walk::kUsage;
    }
    // Exactly 1 GiB still passes.
    if (uint64_t(size.QuadPart) > kMaxMapped) {
        emit(STD_ERROR_HANDLE, "錯誤：" + o.file + " 超過 1 GiB，32 位元的 pe_walk.exe 無法一次讀入\n", utf8);
        CloseHandle(file);
        return walk::kUsage;
    }
    const uint8_t *data = nullptr;
    HANDLE mapping = nullptr;
    // An empty file cannot be mapped, so it goes on with data null and size 0.
    if (size.QuadPart > 0) {
        mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping) data = static_cast<const uint8_t *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        if (!data) {
            // The message is built before the handles are closed, while the error code is still
            // the mapping's.
            emit(STD_ERROR_HANDLE, "錯誤：讀不到檔案 " + o.file + "（" + last_error_text() + "）\n", utf8);
            if (mapping) CloseHandle(mapping);
            CloseHandle(file);
            return walk::kUsage;
        }
    }
    int code = walk::kWalked;
    if (d.on) {
        // Lives outside the lambda so that text read past one answer is kept for the next
        // question.
        std::string pending;
        drill::Io io;
        io.read_line = [&](std::string &line) { return read_answer(line, pending, o.utf8); };
        io.write = [&](const std::string &text) { emit(STD_OUTPUT_HANDLE, text, o.utf8); };
        io.error = [&](const std::string &text) { emit(STD_ERROR_HANDLE, text, o.utf8); };
        code = drill::run(d, data, uint64_t(size.QuadPart), io);
    } else {
        std::string out;
        code = walk::run(o, data, uint64_t(size.QuadPart), out);
        emit(code == walk::kWalked ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, out, o.utf8);
    }
    // The view must outlast the run that reads it, so release comes last. For an empty file both
    // data and mapping are null.
    if (data) UnmapViewOfFile(data);
    if (mapping) CloseHandle(mapping);
    CloseHandle(file);
    return code;
}
