// Helpers shared by the suites: byte dumps and a scratch folder of real files.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

inline std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// A fresh folder under the temp folder, made the current directory for the
// length of one test; emptied and removed afterwards. Wine hands out the
// same small process ids again, so a folder left by a run that was killed
// may have this one's name: it is emptied first.
class ScratchFolder {
public:
    ScratchFolder()
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder_ = std::string(temp) + "pe_notes_" + std::to_string(GetCurrentProcessId()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        Empty();
        CreateDirectoryA(folder_.c_str(), nullptr);
        GetCurrentDirectoryA(MAX_PATH, previous_);
        entered_ = SetCurrentDirectoryA(folder_.c_str()) != 0;
    }

    ~ScratchFolder()
    {
        SetCurrentDirectoryA(previous_);
        Empty();
        RemoveDirectoryA(folder_.c_str());
    }

    bool Entered() const { return entered_; }

    static void Write(const char *name, const std::string &bytes)
    {
        HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE) << name;
        DWORD written = 0;
        if (!bytes.empty())
            WriteFile(f, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
        CloseHandle(f);
        ASSERT_EQ(written, bytes.size()) << name;
    }

private:
    // Removes the folder's files and the (empty) folders in it.
    void Empty()
    {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((folder_ + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::string path = folder_ + "\\" + found.cFileName;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryA(path.c_str());
                else
                    DeleteFileA(path.c_str());
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
    }

    std::string folder_;
    char previous_[MAX_PATH];
    bool entered_ = false;
};
