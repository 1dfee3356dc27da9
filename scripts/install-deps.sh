#!/usr/bin/env bash
# Installs the Debian packages Corvane needs. Idempotent: asks apt only for what is missing.
#
#   scripts/install-deps.sh             what building and running the program needs (./run.sh)
#   scripts/install-deps.sh --shellext  that, and what the file-manager modules need (scripts/install-shellext.sh)
#   scripts/install-deps.sh --test      all of that, and what the tests and benchmarks need (./test.sh)
set -euo pipefail

RUN_PACKAGES=(
  # toolchain and build
  g++ cmake ninja-build ccache pkg-config
  # engine libraries
  libspdlog-dev libfmt-dev zlib1g-dev
  # utility library: JSON documents, command-line parsing, file helpers
  nlohmann-json3-dev libjsoncpp-dev libboost-regex-dev libboost-filesystem-dev
  # desktop toolkit: Qt 6, XML layouts, SVG system images, Chinese fonts
  qt6-base-dev qt6-svg-dev libpugixml-dev fonts-wqy-microhei
  # picture encoders and decoders beyond Qt's own (TIFF, WebP ...) for the image helpers
  qt6-image-formats-plugins
  # the preview's player library: demuxing, decoding, resampling and scaling of audio and video; the
  # engine's check of cut video samples decodes them with libavcodec
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  # the preview's player window: its sound output (and its video output) through SDL2
  libsdl2-dev
  # the preview's PDF library: poppler through its C++ interface, and its CJK encodings and fonts data
  libpoppler-cpp-dev poppler-data
  # program controls: the QR-code control
  libqrcodegencpp-dev
  # plug-in host: HTTP client and package archives
  libcurl4-openssl-dev libminizip-dev
  # the updater: the update manifest's Ed25519 signature and the package's SHA-256
  libssl-dev
  # opening web pages and documents with the desktop's own programs (xdg-open)
  xdg-utils
  # the account pages' web view: the Chromium-based engine hosted in a toolkit window, and the channel
  # that offers the program's page functions to the account pages' scripts
  qt6-webengine-dev qt6-webchannel-dev
  # the home page's folder and disk-image pickers: the desktop's file dialog (zenity; kdialog on KDE)
  zenity
  # reading a disk as the user: udisks2 hands out a read-only descriptor over D-Bus (sd-bus), authorised
  # by polkit
  libsystemd-dev
  # the sample disk image that ./run.sh scans: partition table, FAT and NTFS tools
  fdisk dosfstools mtools ntfs-3g
)

# The file-manager menu entries (scripts/install-shellext.sh builds them, the tests build them too): the
# GNOME Files module on its extension library and GTK 4 (its message box); the Dolphin plug-in on KIO 5,
# which brings Qt 5. Kept apart so that ./run.sh does not pull in a second toolkit.
SHELLEXT_PACKAGES=(
  libnautilus-extension-dev libgtk-4-dev libkf5kio-dev extra-cmake-modules qtbase5-dev
)

TEST_PACKAGES=(
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # fixture tools: file systems, partition tables, loop devices, compression
  exfatprogs exfat-fuse util-linux xz-utils
  btrfs-progs bindfs  # the output guard's tests: a btrfs over two loop devices, a FUSE mount of a mount
  libfuse3-dev pkg-config  # the output guard's tests: a FUSE daemon of our own that opens files per request
  xfsprogs  # the output guard's tests: an xfs whose log and realtime section lie on devices of their own
  unionfs-fuse  # the output guard's tests: a FUSE daemon that serves a folder it holds, under a false name
  sshfs openssh-server iproute2  # the output guard's tests: sshfs to an sshd of this machine in a network namespace
  ghostscript  # fixture tool: ps2pdf makes the PDF of the document-parser fixtures
  imagemagick libimage-exiftool-perl libjpeg-turbo-progs  # fixture tools: the JPEG fixtures, their EXIF data, restart markers
  openssl  # fixture tool: the seeded noise of the carving fixtures and benchmark images; test certificates
  python3  # test and fixture tool: the rebuild tests check exports against manifests; fills the small FAT32
           # volumes with 4096-byte sectors (tests/fixtures/disks4k)
  attr sleuthkit  # fixture and benchmark tools: setfattr marks NTFS folders compressed; icat is the reference reader
  testdisk  # benchmark tool: its photorec carves the same images as the scan driver, as the reference
  clang-14 libclang-rt-14-dev  # the test command's checking builds and the fuzz targets: clang, its sanitizer and libFuzzer runtimes
  lld  # links the test executables in a quarter of the time of the default linker
  xvfb  # real-window screenshots of the desktop toolkit
  xdotool  # the program driven as a user would: clicks and keys on its real window under Xvfb
  x11-utils  # real-window tests: the window's size hints, owner and geometry read back with xprop and xwininfo
  xcompmgr  # real-window tests: the modal mask and shadows checked with a compositing manager running
  openbox  # real-window tests: owned windows and pickers stacked, placed and maximized by a window manager
  udisks2 polkitd dbus-daemon  # the udisks2 opener's test: a daemon, polkit and a bus of its own
  libzbar-dev  # the QR-code tests decode the drawn codes back
  python3-fonttools  # fixture tool: the private-font test font (tests/fixtures/fonts)
  desktop-file-utils  # the desktop entry's tests: desktop-file-validate
  # the Office preview program's tests convert documents through LibreOffice, which users install as an
  # optional package; the -nogui builds are enough for headless conversion
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  ffmpeg  # fixture tool: makes the video files of the video tests (tests/fixtures/video, containers)
)

case "${1:-}" in
  "") PACKAGES=("${RUN_PACKAGES[@]}") ;;
  --shellext) PACKAGES=("${RUN_PACKAGES[@]}" "${SHELLEXT_PACKAGES[@]}") ;;
  --test) PACKAGES=("${RUN_PACKAGES[@]}" "${SHELLEXT_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: install-deps.sh [--shellext|--test]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
