// Runs one command with its output to /dev/null and prints
// "SECONDS PEAK_KIB EXIT_CODE": the time from start to exit and the
// peak resident set the kernel counts for it (wait4). A small process of its
// own starts it: the peak of a child counts the memory of the process it was
// forked from until its exec, which for Python would be some 12 MiB.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

static double Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: measure_run COMMAND [ARGUMENT...]\n");
        return 2;
    }
    double start = Now();
    pid_t child = fork();
    if (child < 0) {
        std::perror("measure_run: fork");
        return 2;
    }
    if (child == 0) {
        int sink = open("/dev/null", O_WRONLY);
        if (sink < 0 || dup2(sink, STDOUT_FILENO) < 0) {
            _exit(127);
        }
        close(sink);
        execvp(argv[1], argv + 1);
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
    std::printf("%.6f %ld %d\n", elapsed, usage.ru_maxrss, code);
    return 0;
}
