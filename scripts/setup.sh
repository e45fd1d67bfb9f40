#!/usr/bin/env bash
# Installs what Mudlark needs on Debian 12. Idempotent; run as root (or it uses sudo).
#   scripts/setup.sh           build dependencies (compiler, CMake, Qt 6, CLI11, nlohmann-json)
#   scripts/setup.sh --tests   also GoogleTest, every program the tests and their fixture
#                              scripts run, and clang with libFuzzer (the fuzz targets)
set -euo pipefail

want_tests=0
for a in "$@"; do
    case "$a" in
        --tests) want_tests=1 ;;
        *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
    esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

pkgs=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
      libgl-dev libcli11-dev nlohmann-json3-dev xz-utils
      libewf-dev libvhdi-dev libvmdk-dev libsmraw-dev zlib1g-dev libzstd-dev
      libdeflate-dev)
if [ "$want_tests" -eq 1 ]; then
    # Every program a test or a fixture script runs: the file-system and partition tools that
    # make the test images, the peers used as oracles (The Sleuth Kit, PhotoRec), and what
    # makes the carving test files (ImageMagick, qpdf, zip, openssl, python3).
    pkgs+=(libgtest-dev libgmock-dev dosfstools mtools ntfs-3g exfatprogs exfat-fuse fuse3
           e2fsprogs fdisk gdisk parted sleuthkit testdisk attr ewf-tools qemu-utils
           python3 openssl zip imagemagick qpdf
           clang libclang-rt-14-dev)
fi

missing=()
for p in "${pkgs[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all ${#pkgs[@]} packages present"
