"""The viewer executable imports only the three system DLLs and no heap."""
import os
import re
import subprocess
import sys

ALLOWED = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL"}
HEAP = re.compile(r"Heap|GlobalAlloc|LocalAlloc|VirtualAlloc|CoTaskMem|^(malloc|calloc|realloc|free)$"
                  r"|^operator|^_", re.IGNORECASE)


def main(exe, objdump):
    # objdump translates its headings; parse the untranslated ones.
    env = dict(os.environ, LC_ALL="C")
    dump = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True, env=env).stdout
    failures = []
    if "file format pei-i386" not in dump:
        failures.append("not a 32-bit PE image")
    if not re.search(r"^Subsystem\s+00000002", dump, re.M):
        failures.append("not a GUI subsystem executable")
    imports = {}
    current = None
    for line in dump.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            current = m.group(1).upper()
            imports[current] = []
            continue
        m = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\w+)\s*$", line)
        if current and m:
            imports[current].append(m.group(1))
        elif not line.strip():
            current = None
    for dll, functions in sorted(imports.items()):
        print(dll, " ".join(functions))
        if dll not in ALLOWED:
            failures.append("imports %s" % dll)
        failures += ["heap or runtime function %s!%s" % (dll, f) for f in functions if HEAP.search(f)]
    if "ExitProcess" not in imports.get("KERNEL32.DLL", []):
        failures.append("does not end through ExitProcess")
    if set(imports) != ALLOWED:
        failures.append("expected exactly %s, found %s" % (sorted(ALLOWED), sorted(imports)))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
