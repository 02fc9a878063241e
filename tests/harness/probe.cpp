// A GoogleTest binary that misbehaves on request, for the test of the
// harness: PROBE_MODE picks how its second test ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Mode()
{
    const char *mode = std::getenv("PROBE_MODE");
    return mode ? mode : "pass";
}

TEST(Probe, First)
{
    EXPECT_EQ(1 + 1, 2);
}

TEST(Probe, Second)
{
    const std::string mode = Mode();
    if (mode == "fail") {
        EXPECT_EQ(Mode(), "pass");
    } else if (mode == "skip") {
        GTEST_SKIP();
    } else if (mode == "exit") {
        // What a process sees when its wineserver goes: it ends with 0.
        ExitProcess(0);
    } else if (mode == "terminate") {
        TerminateProcess(GetCurrentProcess(), 0);
    } else if (mode == "hang") {
        // Tells the harness test it is here, then waits to be killed.
        if (const char *marker = std::getenv("PROBE_MARKER")) {
            HANDLE f = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (f != INVALID_HANDLE_VALUE)
                CloseHandle(f);
        }
        Sleep(INFINITE);
    }
}

TEST(Probe, Third)
{
    EXPECT_STRNE(Mode().c_str(), "");
}

TEST(Probe, DISABLED_Later)
{
}

}  // namespace
