// The benchmark's driver: a console program, run under the same Wine as the
// programs it measures, that starts them, times them from outside and
// forces their repaints. It prints one line per sample, "KIND LABEL ROUND
// VALUE"; bench/report.py turns the samples into the table.
//
//   bench_driver note PATH
//       writes the benchmark's 3072-byte note to PATH
//   bench_driver startup ROUNDS DIR LABEL=EXE,CLASS ...
//       per round and program: process start until its window is visible
//       and has no update region left
//   bench_driver repaint ROUNDS COUNT LABEL=EXE,CLASS,DIR ...
//       per round, all programs at once taking turns block by block: COUNT
//       forced repaints each in BLOCKS blocks, the time per repaint of every
//       block (numbered through the rounds), then each one's peak working set;
//       beside each block, "paints LABEL BLOCK N": the WM_PAINTs the program
//       handled in it, counted by hooks of the driver's in its thread, and at
//       the end, per program, the cost per forced repaint and per paint
//   bench_driver bigfile ROUNDS COUNT EXE CLASS DIR TOPIC
//       one process per round, COUNT forced repaints with DIR\TOPIC.small as
//       the topic file and COUNT with DIR\TOPIC.big, interleaved in blocks;
//       the time per repaint of every block
//   bench_driver filecost COUNT DIR FLOOR=EXE,CLASS NAME ...
//       per file: the viewer's open (by its name in the current directory
//       DIR), type check, read and close of it, each call timed, COUNT times in this
//       process, alone and with a repaint of the floor before each open;
//       the median of each call
//   bench_driver trace CLASS
//       for a program started under a relay trace: marks, one repaint, marks
//   bench_driver viewer-class
//       prints the viewer's window class, for the CLASS arguments
//
// In startup (round by round) and repaint (block by block) the programs go
// in the order given, then in the reverse order: the first two are always
// neighbours in time, and each of them goes first as often as the other.
//
// Exits with 1 when a measurement could not be made.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "layout.h"

#include "note_text.h"

namespace {

constexpr BenchNote Note = MakeBenchNote();
// Marks in the relay trace around the traced repaint: messages that the
// window procedures hand to DefWindowProcA, whose calls the trace shows.
constexpr UINT TRACE_MARK = WM_APP + 0x4E;
constexpr WPARAM TRACE_BEGIN = 0xBE9A0001;
constexpr WPARAM TRACE_END = 0xBE9A0002;
constexpr DWORD WAIT_LIMIT_MS = 30000;

struct Program {
    std::string Label;
    std::string Exe;
    std::string Class;
    std::string Dir;
};

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "bench_driver: %s (error %lu)\n", what, GetLastError());
    std::exit(1);
}

double Seconds()
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// LABEL=EXE,CLASS[,DIR]
Program ParseProgram(const char *argument, const char *defaultDir)
{
    std::string text = argument;
    size_t equals = text.find('=');
    if (equals == std::string::npos)
        Fail("a program is given as LABEL=EXE,CLASS[,DIR]");
    std::vector<std::string> parts = Split(text.substr(equals + 1), ',');
    if (parts.size() < 2)
        Fail("a program is given as LABEL=EXE,CLASS[,DIR]");
    Program program;
    program.Label = text.substr(0, equals);
    program.Exe = parts[0];
    program.Class = parts[1];
    program.Dir = parts.size() > 2 ? parts[2] : std::string(defaultDir ? defaultDir : ".");
    return program;
}

struct FindRequest {
    DWORD ProcessId;
    const char *Class;
    HWND Found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter)
{
    FindRequest *request = (FindRequest *)parameter;
    char className[64];
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (request->ProcessId && processId != request->ProcessId)
        return TRUE;
    if (!GetClassNameA(window, className, sizeof className) || std::strcmp(className, request->Class))
        return TRUE;
    request->Found = window;
    return FALSE;
}

HWND FindProgramWindow(DWORD processId, const char *windowClass)
{
    FindRequest request = { processId, windowClass, 0 };
    EnumWindows(MatchWindow, (LPARAM)&request);
    return request.Found;
}

// The first paint is done when the window is shown and nothing of it is
// left to paint.
bool FirstPaintDone(HWND window)
{
    return IsWindowVisible(window) && !GetUpdateRect(window, 0, FALSE);
}

HWND WaitForFirstPaint(DWORD processId, const char *windowClass, HANDLE process)
{
    DWORD start = GetTickCount();
    HWND window = 0;
    while (GetTickCount() - start < WAIT_LIMIT_MS) {
        if (!window)
            window = FindProgramWindow(processId, windowClass);
        if (window && FirstPaintDone(window))
            return window;
        if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            Fail("the program ended before its first paint");
        Sleep(1);
    }
    return 0;
}

struct Running {
    PROCESS_INFORMATION Info;
    HWND Window;
    double Started;
};

Running Start(const Program &program)
{
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    std::string commandLine = "\"" + program.Exe + "\"";
    Running running;
    ZeroMemory(&running, sizeof running);
    running.Started = Seconds();
    if (!CreateProcessA(program.Exe.c_str(), &commandLine[0], 0, 0, FALSE, 0, 0,
                        program.Dir.c_str(), &startup, &running.Info))
        Fail(("cannot start " + program.Exe).c_str());
    running.Window = WaitForFirstPaint(running.Info.dwProcessId, program.Class.c_str(),
                                       running.Info.hProcess);
    if (!running.Window)
        Fail(("no first paint from " + program.Exe).c_str());
    return running;
}

void Stop(Running &running)
{
    PostMessageA(running.Window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(running.Info.hProcess, 10000) != WAIT_OBJECT_0) {
        TerminateProcess(running.Info.hProcess, 1);
        WaitForSingleObject(running.Info.hProcess, 5000);
    }
    CloseHandle(running.Info.hThread);
    CloseHandle(running.Info.hProcess);
}

// Start-up is over at the first paint: the process is ended at once rather
// than closed (a closing Wine process takes about 2 s to be gone), and its
// teardown in the wineserver and the X server is let pass before the next
// start.
void EndAfterStartup(Running &running)
{
    TerminateProcess(running.Info.hProcess, 0);
    WaitForSingleObject(running.Info.hProcess, 10000);
    CloseHandle(running.Info.hThread);
    CloseHandle(running.Info.hProcess);
    Sleep(100);
}

// The WM_PAINTs a program's window handles, counted in its own thread by
// two hooks of this driver: the paints it takes from its queue
// (WH_GETMESSAGE) and those sent to it (WH_CALLWNDPROC, an update asked for
// from another process). A forced repaint is one invalidation and one
// update, but the program may take the queued paint before the update
// arrives, and then paints twice. Wine loads this image into the program
// for the hooks without binding its imports, so they call nothing: they
// count in this image's own variables there, which the driver writes and
// reads through the program's memory.
volatile HWND HookedWindow;
volatile LONG HookedPaints;

LRESULT CALLBACK CountQueuedPaint(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG *message = (const MSG *)lParam;
    if (code >= 0 && wParam == PM_REMOVE && message->message == WM_PAINT && message->hwnd == HookedWindow)
        HookedPaints = HookedPaints + 1;
    return 0;
}

LRESULT CALLBACK CountSentPaint(int code, WPARAM, LPARAM lParam)
{
    const CWPSTRUCT *sent = (const CWPSTRUCT *)lParam;
    if (code >= 0 && sent->message == WM_PAINT && sent->hwnd == HookedWindow)
        HookedPaints = HookedPaints + 1;
    return 0;
}

struct PaintCount {
    HANDLE Process = 0;
    char *Window = 0, *Paints = 0;   // the variables' addresses in the program
    HHOOK Queued = 0, Sent = 0;
};

void HookPaints(const Running &running, PaintCount &count)
{
    DWORD thread = GetWindowThreadProcessId(running.Window, 0);
    HINSTANCE self = GetModuleHandleA(0);
    count.Process = running.Info.hProcess;
    count.Queued = SetWindowsHookExA(WH_GETMESSAGE, CountQueuedPaint, self, thread);
    count.Sent = SetWindowsHookExA(WH_CALLWNDPROC, CountSentPaint, self, thread);
    if (!count.Queued || !count.Sent)
        Fail("cannot hook the program's paints");
}

// Once the hooks have run in the program: where this image lies there, and
// the window to count, from now on.
void StartCounting(const Running &running, PaintCount &count)
{
    char own[MAX_PATH], name[MAX_PATH];
    GetModuleFileNameA(0, own, sizeof own);
    const char *ownName = std::strrchr(own, '\\') ? std::strrchr(own, '\\') + 1 : own;
    HMODULE modules[512];
    DWORD needed = 0;
    if (!EnumProcessModules(count.Process, modules, sizeof modules, &needed))
        Fail("cannot list the program's modules");
    char *base = 0;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 512; ++i) {
        if (!GetModuleFileNameExA(count.Process, modules[i], name, sizeof name))
            continue;
        const char *tail = std::strrchr(name, '\\') ? std::strrchr(name, '\\') + 1 : name;
        if (!_stricmp(tail, ownName))
            base = (char *)modules[i];
    }
    if (!base)
        Fail("the paint hooks never ran in the program");
    char *self = (char *)GetModuleHandleA(0);
    count.Window = base + ((char *)&HookedWindow - self);
    count.Paints = base + ((char *)&HookedPaints - self);
    LONG zero = 0;
    HWND window = running.Window;
    if (!WriteProcessMemory(count.Process, count.Paints, &zero, sizeof zero, 0) ||
        !WriteProcessMemory(count.Process, count.Window, &window, sizeof window, 0))
        Fail("cannot start the paint count");
}

LONG Paints(const PaintCount &count)
{
    LONG paints = 0;
    if (!ReadProcessMemory(count.Process, count.Paints, &paints, sizeof paints, 0))
        Fail("cannot read the paint count");
    return paints;
}

void StopCounting(PaintCount &count)
{
    UnhookWindowsHookEx(count.Queued);
    UnhookWindowsHookEx(count.Sent);
    count = PaintCount();
}

void ForceRepaint(HWND window)
{
    RedrawWindow(window, 0, 0, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// A run's repaints go in blocks, and each block is one sample: the
// programs or notes compared take turns block by block, and the medians of
// many blocks are little moved by a burst of load from others.
constexpr int BLOCKS = 10;

double TimeBlock(HWND window, int repaints)
{
    double start = Seconds();
    for (int i = 0; i < repaints; ++i)
        ForceRepaint(window);
    return (Seconds() - start) * 1000.0 / repaints;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void WarmUp(HWND window)
{
    // Fonts and glyph caches filled before the clock runs.
    for (int i = 0; i < 20; ++i)
        ForceRepaint(window);
}

int WriteNote(const char *path)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
    if (file == INVALID_HANDLE_VALUE)
        Fail("cannot create the note");
    DWORD written = 0;
    if (!WriteFile(file, Note.Bytes, BENCH_NOTE_SIZE, &written, 0) || written != BENCH_NOTE_SIZE)
        Fail("cannot write the note");
    CloseHandle(file);
    return 0;
}

// The k-th of n programs to go in a turn: in the order given in even turns,
// in the reverse order in odd ones.
size_t TurnIndex(size_t n, int turn, size_t k)
{
    return turn % 2 ? n - 1 - k : k;
}

int Startup(int rounds, const char *dir, int count, char **arguments)
{
    std::vector<Program> programs;
    for (int i = 0; i < count; ++i)
        programs.push_back(ParseProgram(arguments[i], dir));
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < programs.size(); ++k) {
            const Program &program = programs[TurnIndex(programs.size(), round, k)];
            Running running = Start(program);
            double elapsed = Seconds() - running.Started;
            std::printf("startup %s %d %.6f\n", program.Label.c_str(), round, elapsed * 1000.0);
            std::fflush(stdout);
            EndAfterStartup(running);
        }
    }
    return 0;
}

// Before its block a window is put on top (without activating it), so that
// each program paints its whole window while the others wait behind it.
void BringToTop(HWND window)
{
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    for (int i = 0; i < 5; ++i)
        ForceRepaint(window);
}

// Per program through the rounds: the blocks' cost per forced repaint and
// per WM_PAINT handled, and the counts.
struct PaintTotals {
    std::vector<double> PerRepaint, PerPaint;
    long Repaints = 0, Paints = 0;
};

int Repaint(int rounds, int repaints, int count, char **arguments)
{
    std::vector<Program> programs;
    for (int i = 0; i < count; ++i)
        programs.push_back(ParseProgram(arguments[i], 0));
    size_t n = programs.size();
    std::vector<PaintTotals> totals(n);
    int perBlock = repaints / BLOCKS;
    for (int round = 0; round < rounds; ++round) {
        // All programs of a round run at once and take turns block by block,
        // so that a change of load from others falls on all of them alike.
        std::vector<Running> running(n);
        std::vector<PaintCount> counts(n);
        for (size_t k = 0; k < n; ++k) {
            size_t p = TurnIndex(n, round, k);
            running[p] = Start(programs[p]);
            // Before the warm-up, whose paints load the hooks.
            HookPaints(running[p], counts[p]);
            WarmUp(running[p].Window);
            StartCounting(running[p], counts[p]);
        }
        for (int b = 0; b < BLOCKS; ++b) {
            for (size_t k = 0; k < n; ++k) {
                size_t p = TurnIndex(n, round + b, k);
                BringToTop(running[p].Window);
                LONG before = Paints(counts[p]);
                double block = TimeBlock(running[p].Window, perBlock);
                LONG painted = Paints(counts[p]) - before;
                std::printf("repaint %s %d %.6f\n", programs[p].Label.c_str(), round * BLOCKS + b, block);
                std::printf("paints %s %d %ld\n", programs[p].Label.c_str(), round * BLOCKS + b, (long)painted);
                PaintTotals &total = totals[p];
                total.PerRepaint.push_back(block);
                if (painted > 0)
                    total.PerPaint.push_back(block * perBlock / painted);
                total.Repaints += perBlock;
                total.Paints += painted;
            }
        }
        for (size_t p = 0; p < n; ++p) {
            if (GetUpdateRect(running[p].Window, 0, FALSE))
                Fail("a forced repaint was left undone");
            PROCESS_MEMORY_COUNTERS memory;
            ZeroMemory(&memory, sizeof memory);
            memory.cb = sizeof memory;
            if (!GetProcessMemoryInfo(running[p].Info.hProcess, &memory, sizeof memory))
                Fail("cannot read the working set");
            std::printf("memory %s %d %lu\n", programs[p].Label.c_str(), round,
                        (unsigned long)memory.PeakWorkingSetSize);
        }
        std::fflush(stdout);
        for (size_t p = 0; p < n; ++p) {
            StopCounting(counts[p]);
            Stop(running[p]);
        }
    }
    for (size_t p = 0; p < n; ++p) {
        const PaintTotals &total = totals[p];
        if (total.PerPaint.empty())
            Fail("no WM_PAINT was counted");
        std::fprintf(stderr,
                     "bench: %s: %ld forced repaints, %ld WM_PAINTs handled (%.3f a repaint); "
                     "median per forced repaint %.4f ms, per paint %.4f ms\n",
                     programs[p].Label.c_str(), total.Repaints, total.Paints,
                     (double)total.Paints / (double)total.Repaints, Median(total.PerRepaint),
                     Median(total.PerPaint));
    }
    return 0;
}

// Makes DIR\TOPIC the small or the big note by renaming: the viewer opens
// the topic file afresh at every paint, so the next repaint reads the other.
void UseNote(const std::string &topic, const char *from)
{
    if (!MoveFileA((topic + from).c_str(), topic.c_str()))
        Fail("cannot put the note in place");
}

void PutBackNote(const std::string &topic, const char *to)
{
    if (!MoveFileA(topic.c_str(), (topic + to).c_str()))
        Fail("cannot take the note back");
}

int BigFile(int rounds, int repaints, const char *exe, const char *windowClass,
            const char *dir, const char *topicName)
{
    Program program;
    program.Label = "viewer";
    program.Exe = exe;
    program.Class = windowClass;
    program.Dir = dir;
    std::string topic = std::string(dir) + "\\" + topicName;
    const char *const kinds[] = { ".small", ".big" };
    for (int round = 0; round < rounds; ++round) {
        UseNote(topic, ".small");
        Running running = Start(program);
        WarmUp(running.Window);
        PutBackNote(topic, ".small");
        for (int b = 0; b < BLOCKS; ++b) {
            // Both notes in every block pair, in alternating order.
            for (int k = 0; k < 2; ++k) {
                int kind = (b + round) % 2 ? 1 - k : k;
                UseNote(topic, kinds[kind]);
                ForceRepaint(running.Window);
                double block = TimeBlock(running.Window, repaints / BLOCKS);
                PutBackNote(topic, kinds[kind]);
                std::printf("bigfile %s %d %.6f\n", kinds[kind] + 1, round * BLOCKS + b, block);
            }
        }
        std::fflush(stdout);
        Stop(running);
    }
    return 0;
}

// The viewer's file access at every paint, one call at a time, so that the
// difference between the viewer and the floor can be set against it: in a
// loop of its own, and with a forced repaint of the floor before each open,
// as in the viewer, where a paint runs between two loads.
struct CallTimes {
    std::vector<double> Open, Type, Read, Close;
};

void TimeFileCalls(const char *name, HWND paintBetween, int count, CallTimes &times)
{
    static char text[BENCH_NOTE_SIZE];
    for (int i = 0; i < count; ++i) {
        if (paintBetween)
            ForceRepaint(paintBetween);
        double start = Seconds();
        HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
        double opened = Seconds();
        if (file == INVALID_HANDLE_VALUE)
            Fail("cannot open a note to time");
        if (GetFileType(file) != FILE_TYPE_DISK)
            Fail("the note to time is no disk file");
        double typed = Seconds();
        DWORD got = 0;
        if (!ReadFile(file, text, sizeof text, &got, 0) || got != sizeof text)
            Fail("cannot read a note to time");
        double done = Seconds();
        CloseHandle(file);
        double closed = Seconds();
        times.Open.push_back((opened - start) * 1000.0);
        times.Type.push_back((typed - opened) * 1000.0);
        times.Read.push_back((done - typed) * 1000.0);
        times.Close.push_back((closed - done) * 1000.0);
    }
}

int FileCost(int count, const char *dir, const char *floorArgument, int files, char **names)
{
    Program floor = ParseProgram(floorArgument, dir);
    Running running = Start(floor);
    WarmUp(running.Window);
    if (!SetCurrentDirectoryA(dir))
        Fail("cannot enter the notes' folder");
    for (int f = 0; f < files; ++f) {
        const char *const ways[] = { "alone", "between" };
        for (int way = 0; way < 2; ++way) {
            CallTimes times;
            TimeFileCalls(names[f], way ? running.Window : 0, count, times);
            std::printf("filecost %d %s open %.6f\n", f, ways[way], Median(times.Open));
            std::printf("filecost %d %s type %.6f\n", f, ways[way], Median(times.Type));
            std::printf("filecost %d %s read %.6f\n", f, ways[way], Median(times.Read));
            std::printf("filecost %d %s close %.6f\n", f, ways[way], Median(times.Close));
        }
    }
    std::fflush(stdout);
    Stop(running);
    return 0;
}

int Trace(const char *windowClass)
{
    HWND window = WaitForFirstPaint(0, windowClass, 0);
    if (!window)
        Fail("no window to trace");
    // Sent, not posted: each returns only after the window has handled it,
    // so the trace holds the marks and the repaint in this order.
    SendMessageA(window, TRACE_MARK, TRACE_BEGIN, 0);
    ForceRepaint(window);
    SendMessageA(window, TRACE_MARK, TRACE_END, 0);
    PostMessageA(window, WM_CLOSE, 0, 0);
    std::printf("trace marks %x %lx %lx\n", TRACE_MARK, (unsigned long)TRACE_BEGIN,
                (unsigned long)TRACE_END);
    return 0;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: bench_driver note PATH\n"
                 "       bench_driver startup ROUNDS DIR LABEL=EXE,CLASS ...\n"
                 "       bench_driver repaint ROUNDS COUNT LABEL=EXE,CLASS,DIR ...\n"
                 "       bench_driver bigfile ROUNDS COUNT EXE CLASS DIR TOPIC\n"
                 "       bench_driver filecost COUNT DIR FLOOR=EXE,CLASS NAME ...\n"
                 "       bench_driver trace CLASS\n"
                 "       bench_driver viewer-class\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && !std::strcmp(argv[1], "note"))
        return WriteNote(argv[2]);
    if (argc >= 5 && !std::strcmp(argv[1], "startup"))
        return Startup(std::atoi(argv[2]), argv[3], argc - 4, argv + 4);
    if (argc >= 5 && !std::strcmp(argv[1], "repaint"))
        return Repaint(std::atoi(argv[2]), std::atoi(argv[3]), argc - 4, argv + 4);
    if (argc == 8 && !std::strcmp(argv[1], "bigfile"))
        return BigFile(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5], argv[6], argv[7]);
    if (argc >= 6 && !std::strcmp(argv[1], "filecost"))
        return FileCost(std::atoi(argv[2]), argv[3], argv[4], argc - 5, argv + 5);
    if (argc == 3 && !std::strcmp(argv[1], "trace"))
        return Trace(argv[2]);
    if (argc == 2 && !std::strcmp(argv[1], "viewer-class"))
        return std::printf("%s\n", MAIN_WINDOW_CLASS) < 0;
    return Usage();
}
