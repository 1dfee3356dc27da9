#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Corvane needs.
# Idempotent: asks apt only for what is missing.
set -euo pipefail

PACKAGES=(
  # toolchain and build
  g++ cmake ninja-build ccache pkg-config
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # engine libraries
  libspdlog-dev libfmt-dev zlib1g-dev
  # fixture tools: file systems, partition tables, loop devices, compression
  dosfstools mtools ntfs-3g exfatprogs exfat-fuse fdisk util-linux xz-utils
  ghostscript  # fixture tool: ps2pdf makes the PDF of the document-parser fixtures
  imagemagick libimage-exiftool-perl libjpeg-turbo-progs  # fixture tools: the JPEG fixtures, their EXIF data, restart markers
  openssl  # fixture tool: the seeded noise of the carving fixtures and benchmark images
  clang-14 libclang-rt-14-dev  # fuzz targets: clang with the libFuzzer runtime (fuzz/)
  python3  # fixture tool: fills the small FAT32 volumes with 4096-byte sectors (tests/fixtures/disks4k)
)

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
