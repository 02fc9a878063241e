#!/bin/bash
# Brings a Debian 12 machine to a working state for building and testing,
# installing only what is missing. Quick when everything is there.
# Run it (and the other scripts) as yourself: it asks sudo for the install
# step alone. As root it installs directly.
set -euo pipefail

PACKAGES=(
    g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
    cmake make wine wine32:i386 wine64 xvfb googletest
    gcc-mingw-w64-x86-64-posix-runtime shim-helpers-amd64-signed grub-efi-amd64-signed
    libmono-corlib4.5-dll llvm-14 liblief-dev
    fonts-arphic-ukai fonts-arphic-bkai00mp fonts-dejavu-core locales
    xdotool imagemagick x11-utils python3
    nasm python3-pefile inotify-tools procps librsvg2-bin
    clang libclang-rt-14-dev
    chromium
)
LOCALE_NAME=zh_TW.UTF-8

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"
    elif command -v sudo >/dev/null 2>&1; then sudo "$@"
    else return 127
    fi
}

need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

missing=()
for p in "${PACKAGES[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
    [ "$status" = "install ok installed" ] || missing+=("$p")
done

need_locale=0
locale -a 2>/dev/null | grep -qix 'zh_TW\.utf-\?8' || need_locale=1
# Listed in /etc/locale.gen too, or a later locale-gen drops it again.
need_locale_gen=0
grep -qx "$LOCALE_NAME UTF-8" /etc/locale.gen 2>/dev/null || need_locale_gen=1

if [ $need_i386 -eq 0 ] && [ ${#missing[@]} -eq 0 ] && [ $need_locale -eq 0 ] && [ $need_locale_gen -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "setup: this machine is missing:" >&2
    [ $need_i386 -eq 1 ] && echo "  the i386 architecture (dpkg --add-architecture i386)" >&2
    [ ${#missing[@]} -gt 0 ] && echo "  packages: ${missing[*]}" >&2
    [ $need_locale -eq 1 ] && echo "  the $LOCALE_NAME locale (localedef -i zh_TW -f UTF-8 $LOCALE_NAME)" >&2
    [ $need_locale_gen -eq 1 ] && echo "  the line \"$LOCALE_NAME UTF-8\" in /etc/locale.gen" >&2
    echo "setup: run this script as root, or install them and try again." >&2
    exit 1
fi

if [ $need_i386 -eq 1 ]; then
    echo "setup: adding the i386 architecture" >&2
    as_root dpkg --add-architecture i386
fi
if [ $need_i386 -eq 1 ] || [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}" >&2
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ $need_locale_gen -eq 1 ]; then
    echo "setup: listing $LOCALE_NAME in /etc/locale.gen" >&2
    if grep -qx "# *$LOCALE_NAME UTF-8" /etc/locale.gen 2>/dev/null; then
        as_root sed -i "s/^# *$LOCALE_NAME UTF-8\$/$LOCALE_NAME UTF-8/" /etc/locale.gen
    else
        echo "$LOCALE_NAME UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
    fi
fi
if [ $need_locale -eq 1 ]; then
    echo "setup: generating the $LOCALE_NAME locale" >&2
    as_root localedef -i zh_TW -f UTF-8 "$LOCALE_NAME"
fi
