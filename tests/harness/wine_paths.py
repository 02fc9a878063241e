"""Unix paths as Wine's programs see them: the Unix root is drive Z:. The
shell's twin is wine_path in scripts/common.sh, CMake's wine_path in
tests/harness/wine_tests.cmake (with forward slashes, which Wine takes too:
they need no escaping in a C string)."""
import os


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")
