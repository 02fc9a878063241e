// Runs one command and prints "SECONDS PEAK_KIB EXIT_CODE": the time from
// start to exit and the peak resident set the kernel counts for it (wait4).
// A small process of its own starts it: the peak of a child counts the
// memory of the process it was forked from until its exec, which for Python
// would be some 12 MiB.
//
//     measure_run COMMAND [ARGUMENT...]
//         the command's output to /dev/null, the figures on standard output
//     measure_run --figures FILE [--address-space BYTES] COMMAND [ARGUMENT...]
//         the command keeps its standard input, output and error; the
//         figures go to FILE (the tests' use: they read what it printed);
//         BYTES limits the command's address space (RLIMIT_AS), a guard
//         that ends a runaway walk before it takes the machine's memory
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static double Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    const char* figures = nullptr;
    int first = 1;
    rlim_t address_space = 0;
    if (argc > 2 && std::strcmp(argv[1], "--figures") == 0) {
        figures = argv[2];
        first = 3;
        if (argc > 4 && std::strcmp(argv[3], "--address-space") == 0) {
            address_space = std::strtoull(argv[4], nullptr, 10);
            first = 5;
        }
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: measure_run [--figures FILE [--address-space BYTES]] COMMAND [ARGUMENT...]\n");
        return 2;
    }
    FILE* report = stdout;
    if (figures && !(report = std::fopen(figures, "w"))) {
        std::perror("measure_run: figures file");
        return 2;
    }
    double start = Now();
    pid_t child = fork();
    if (child < 0) {
        std::perror("measure_run: fork");
        return 2;
    }
    if (child == 0) {
        rlimit limit{address_space, address_space};
        if (address_space && setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(127);
        }
        if (!figures) {
            int sink = open("/dev/null", O_WRONLY);
            if (sink < 0 || dup2(sink, STDOUT_FILENO) < 0) {
                _exit(127);
            }
            close(sink);
        }
        execvp(argv[first], argv + first);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("measure_run: wait4");
        return 2;
    }
    double elapsed = Now() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(report, "%.6f %ld %d\n", elapsed, usage.ru_maxrss, code);
    return std::fclose(report) == 0 ? 0 : 2;
}
