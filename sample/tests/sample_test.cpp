// The sample pair under the real loader: sample.exe run as a process with
// sample.dll beside it, and sample.dll loaded into this process, at its
// preferred base and with that base already taken.
#include "sample_image.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// SAMPLE_DIR is the sample's folder as Wine sees it.
std::string SamplePath(const char *name)
{
    std::string path = std::string(SAMPLE_DIR) + "/" + name;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Runs the program in its own folder and gives its exit code, or a
// description of why it could not be run.
::testing::AssertionResult RunForExitCode(const std::string &exe, DWORD *code)
{
    std::string folder = exe.substr(0, exe.find_last_of('\\'));
    std::string commandLine = "\"" + exe + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process))
        return ::testing::AssertionFailure() << "CreateProcessA(" << exe << ") failed: " << GetLastError();
    WaitForSingleObject(process.hProcess, INFINITE);
    BOOL got = GetExitCodeProcess(process.hProcess, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!got)
        return ::testing::AssertionFailure() << "no exit code for " << exe;
    return ::testing::AssertionSuccess();
}

std::string CurrentFolderPath(const char *name)
{
    char folder[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, folder);
    return std::string(folder) + "\\" + name;
}

TEST(SampleRun, ExeExitsZeroWithTheBuiltDll)
{
    DWORD code = 0xFFFFFFFF;
    ASSERT_TRUE(RunForExitCode(SamplePath("sample.exe"), &code));
    EXPECT_EQ(code, 0u);
}

// One changed byte in a copy of the DLL, found through its export table,
// and the exit code the program must then give: each check is real.
struct DllChange {
    const char *what;
    const char *exportName; // or nullptr, then by ordinal
    DWORD ordinal;
    DWORD offset;           // from the export's RVA
    unsigned char before;
    unsigned char after;
    DWORD exitCode;
};

const DllChange kDllChanges[] = {
    {"GetAnswer returns 43", "GetAnswer", 0, 1, 0x2A, 0x2B, 1},
    {"AddNumbers subtracts", "AddNumbers", 0, 4, 0x03, 0x2B, 2},
    {"ordinal 7 returns the kept sum's address", nullptr, 7, 0, 0xA1, 0xB8, 3},
    {"GetGreeting reads the zeros after its pointer", "GetGreeting", 0, 1, 0x00, 0x04, 4},
    {"StringLength forwarded to lstrlenW", "StringLength", 0, 16, 'A', 'W', 5},
};

TEST(SampleRun, ChangedDllMakesExeExitWithThatCheck)
{
    SampleImage dll(ReadWholeFile(SamplePath("sample.dll")));
    ASSERT_TRUE(dll.Valid());
    std::string exe = ReadWholeFile(SamplePath("sample.exe"));
    ASSERT_FALSE(exe.empty());

    for (const DllChange &change : kDllChanges) {
        SCOPED_TRACE(change.what);
        DWORD ordinal = change.exportName ? dll.ExportOrdinal(change.exportName) : change.ordinal;
        DWORD rva = dll.ExportRvaByOrdinal(ordinal);
        ASSERT_NE(rva, 0u);
        long at = dll.Offset(rva + change.offset);
        ASSERT_GE(at, 0);
        std::string changed = dll.Bytes();
        ASSERT_EQ((unsigned char)changed[at], change.before) << "at file offset " << at;
        changed[at] = char(change.after);

        // The loader looks for the DLL in the program's folder first.
        ScratchFolder scratch;
        ASSERT_TRUE(scratch.Entered());
        ScratchFolder::Write("sample.exe", exe);
        ScratchFolder::Write("sample.dll", changed);
        DWORD code = 0xFFFFFFFF;
        ASSERT_TRUE(RunForExitCode(CurrentFolderPath("sample.exe"), &code));
        EXPECT_EQ(code, change.exitCode);
    }
}

typedef int(WINAPI *NoArguments)();
typedef int(WINAPI *TwoArguments)(int, int);
typedef const char *(WINAPI *GreetingFunction)();

// GetProcAddress as the function's own type (through void (*)(), the cast
// the compiler accepts between function types).
template <typename Function> Function Export(HMODULE module, const char *name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Every address the relocations list, in memory, against the file:
// file value + actual base - ImageBase.
void ExpectEveryAddressRelocated(const SampleImage &file, HMODULE module)
{
    DWORD base = DWORD(UINT_PTR(module));
    DWORD imageBase = file.Nt().OptionalHeader.ImageBase;
    std::vector<DWORD> sites = file.HighLowSites();
    ASSERT_FALSE(sites.empty());
    for (DWORD rva : sites) {
        DWORD inMemory;
        std::memcpy(&inMemory, reinterpret_cast<const char *>(module) + rva, 4);
        EXPECT_EQ(inMemory, file.DwordAtRva(rva) + base - imageBase) << "address at RVA 0x" << std::hex << rva;
    }
}

// The exported functions give their results at any base.
void ExpectExportsWork(HMODULE module)
{
    NoArguments answer = Export<NoArguments>(module, "GetAnswer");
    TwoArguments add = Export<TwoArguments>(module, "AddNumbers");
    NoArguments keptSum = Export<NoArguments>(module, MAKEINTRESOURCEA(7));
    ASSERT_TRUE(answer && add && keptSum);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(add(20, 22), 42);
    EXPECT_EQ(keptSum(), 42);
    EXPECT_EQ(reinterpret_cast<FARPROC>(answer), GetProcAddress(module, MAKEINTRESOURCEA(5)));
    EXPECT_EQ(GetProcAddress(module, "StringLength"), GetProcAddress(GetModuleHandleA("kernel32.dll"), "lstrlenA"));
}

TEST(SampleRelocation, FreeBaseKeepsTheFileAddresses)
{
    SampleImage file(ReadWholeFile(SamplePath("sample.dll")));
    ASSERT_TRUE(file.Valid());
    HMODULE module = LoadLibraryA(SamplePath("sample.dll").c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_EQ(DWORD(UINT_PTR(module)), file.Nt().OptionalHeader.ImageBase);
    ExpectEveryAddressRelocated(file, module);
    ExpectExportsWork(module);
    FreeLibrary(module);
}

TEST(SampleRelocation, TakenBaseMovesTheDllAndFixesEveryAddress)
{
    SampleImage file(ReadWholeFile(SamplePath("sample.dll")));
    ASSERT_TRUE(file.Valid());
    const IMAGE_OPTIONAL_HEADER32 &optional = file.Nt().OptionalHeader;
    void *taken = VirtualAlloc(reinterpret_cast<void *>(UINT_PTR(optional.ImageBase)), optional.SizeOfImage,
                               MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_EQ(DWORD(UINT_PTR(taken)), optional.ImageBase) << GetLastError();

    HMODULE module = LoadLibraryA(SamplePath("sample.dll").c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    DWORD base = DWORD(UINT_PTR(module));
    EXPECT_TRUE(base + optional.SizeOfImage <= optional.ImageBase || base >= optional.ImageBase + optional.SizeOfImage)
        << "loaded at 0x" << std::hex << base;
    std::printf("preferred base taken: sample.dll loaded at 0x%08lX\n", (unsigned long)base);
    ExpectEveryAddressRelocated(file, module);
    ExpectExportsWork(module);

    // The pointer in .data, read through the code that uses it.
    GreetingFunction greeting = Export<GreetingFunction>(module, "GetGreeting");
    ASSERT_NE(greeting, nullptr);
    const char *text = greeting();
    ASSERT_GE(DWORD(UINT_PTR(text)), base);
    ASSERT_LT(DWORD(UINT_PTR(text)), base + optional.SizeOfImage);
    EXPECT_STREQ(text, "Hello");
    EXPECT_EQ(file.StringAtRva(DWORD(UINT_PTR(text)) - base), "Hello");

    FreeLibrary(module);
    VirtualFree(taken, 0, MEM_RELEASE);
}

} // namespace
