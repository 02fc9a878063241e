/* real.exe: a tiny C program built by a real compiler and linker (the
 * project's mingw-w64, i686), kept as they make it: COFF symbols, debug
 * sections with long names, the C runtime's start-up code and imports.
 * kit/real-program.txt compares it with the hand-laid samples.
 *
 * It exits with 0 when the copy of its greeting has the length 5, else 1.
 * The build: sample/CMakeLists.txt (REAL_SAMPLE_*), with fixed flags and no
 * time stamp, so every build gives the same bytes.
 */
#include <string.h>
#include <windows.h>

static const char greeting[] = "Hello";

int main(void)
{
    char copy[sizeof greeting];
    lstrcpyA(copy, greeting);
    return strlen(copy) == 5 ? 0 : 1;
}
