"""The real PE files, made by nobody in this project, that the walk is
checked on against pefile: the one list, each with the Debian package that
installs it (every package is in scripts/setup.sh's PACKAGES, or comes with
one there, as named)."""
import os

WINE32 = "/usr/lib/i386-linux-gnu/wine/i386-windows/"
WINE64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/"
MINGW32 = "/usr/lib/gcc/i686-w64-mingw32/12-posix/"
MINGW64 = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/"

# (path, package, what it brings that the others do not)
REAL_FILES = [
    # libwine:i386, with wine32:i386: Wine's PE32 files, built by MinGW with
    # DWARF sections named through the COFF string table ("/4").
    (WINE32 + "notepad.exe", "libwine:i386", "15 sections with long names, imports by ordinal, resources"),
    (WINE32 + "kernel32.dll", "libwine:i386", "forwarders and ordinal-only exports"),
    (WINE32 + "ntdll.dll", "libwine:i386", "1,389 exports, no imports"),
    (WINE32 + "comctl32.dll", "libwine:i386", "ordinal-only exports beside forwarders"),
    (WINE32 + "shell32.dll", "libwine:i386", "named resource types, imports by ordinal"),
    (WINE32 + "msvcrt.dll", "libwine:i386", "a C runtime's exports"),
    (WINE32 + "ws2_32.dll", "libwine:i386", "a small DLL with forwarders"),
    (WINE32 + "zlib1.dll", "libwine:i386", "a TLS directory"),
    (WINE32 + "stdole2.tlb", "libwine:i386", "a resource-only image: entry point past the headers, no code"),
    # libwine:amd64, with wine64: the same sources as PE32+.
    (WINE64 + "notepad.exe", "libwine:amd64", "PE32+ with an exception directory"),
    (WINE64 + "kernel32.dll", "libwine:amd64", "PE32+ forwarders"),
    (WINE64 + "ntdll.dll", "libwine:amd64", "19 sections, 1,130 RUNTIME_FUNCTION entries"),
    (WINE64 + "comctl32.dll", "libwine:amd64", "PE32+ ordinal-only exports"),
    (WINE64 + "shell32.dll", "libwine:amd64", "PE32+ imports by ordinal (bit 63)"),
    (WINE64 + "zlib1.dll", "libwine:amd64", "a PE32+ TLS directory"),
    (WINE64 + "mshtml.dll", "libwine:amd64", "the largest, about 26 MB: the benchmark's file"),
    # The MinGW-w64 runtime DLLs.
    (MINGW32 + "libstdc++-6.dll", "gcc-mingw-w64-i686-posix-runtime", "5,845 exports, TLS callbacks, 21 MB"),
    (MINGW32 + "libgcc_s_dw2-1.dll", "gcc-mingw-w64-i686-posix-runtime", "TLS callbacks"),
    (MINGW32 + "adalib/libgnat-12.dll", "gcc-mingw-w64-i686-posix-runtime",
     "13,644 exports, past pefile's own limit of 8,192"),
    ("/usr/i686-w64-mingw32/lib/libwinpthread-1.dll", "mingw-w64-i686-dev", "TLS callbacks and a resource"),
    (MINGW64 + "libgcc_s_seh-1.dll", "gcc-mingw-w64-x86-64-posix-runtime", "PE32+ TLS callbacks and SEH unwind data"),
    # Signed EFI applications: a certificate table in the overlay.
    ("/usr/lib/shim/fbx64.efi.signed", "shim-helpers-amd64-signed", "EFI application, Authenticode signature"),
    ("/usr/lib/shim/mmx64.efi.signed", "shim-helpers-amd64-signed", "EFI application, Authenticode signature"),
    ("/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed", "grub-efi-amd64-signed",
     "another linker's EFI application, signed: several ABSOLUTE paddings per relocation block"),
    # A .NET assembly: a CLR header, one import (mscoree.dll's _CorDllMain).
    ("/usr/lib/mono/4.5/mscorlib.dll", "libmono-corlib4.5-dll", "the CLR header"),
]


def paths():
    return [path for path, _, _ in REAL_FILES]


if __name__ == "__main__":
    for path, package, _ in REAL_FILES:
        print(path, package)
