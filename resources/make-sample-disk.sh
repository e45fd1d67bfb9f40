#!/usr/bin/env bash
# Builds the wizard's sample disk: an MBR disk with a FAT32 and an NTFS partition, each
# holding live and deleted files, so that a newcomer can walk through a whole recovery
# without a real disk. Made only with the standard tools (sfdisk, mkfs.fat + mtools,
# mkntfs + the ntfs-3g FUSE mount), then compressed:
#   resources/make-sample-disk.sh [OUT.img]      (default: resources/sample-disk.img.xz)
# Needs root for the FUSE mount. Layout:
#   sector 2048   FAT32, 36 MiB  (type 0x0c)  "SAMPLEFAT"
#   sector 75776  NTFS,   8 MiB  (type 0x07)  "SampleNTFS"
set -euo pipefail
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-}
work=$(mktemp -d)
mnt="$work/mnt"
cleanup() {
    if mountpoint -q "$mnt" 2>/dev/null; then fusermount -u "$mnt" 2>/dev/null || umount "$mnt"; fi
    rm -rf "$work"
}
trap cleanup EXIT

fat_start=2048
fat_sectors=$((36 * 2048))
ntfs_start=$((fat_start + fat_sectors))
ntfs_sectors=$((8 * 2048))
total=$((ntfs_start + ntfs_sectors + 2048))

# ---- the files ----
src="$work/src"
mkdir -p "$src/Documents/Letters" "$src/Pictures" "$src/Old project"
stamp() { touch -d "$1" "$2"; }
{
    echo "Dear reader,"
    echo
    echo "This letter lives on the Mudlark sample disk. If you can read it after saving it,"
    echo "the recovery worked."
} > "$src/Documents/Letters/letter.txt"
seq 1 400 | sed 's/^/Line /' > "$src/Documents/notes.txt"
printf 'name,amount\nrent,700\nfood,250\nbooks,42\n' > "$src/Documents/budget.csv"
base64 -d > "$src/Pictures/dot.png" <<'PNG'
iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==
PNG
base64 -d > "$src/Pictures/holiday.jpg" <<'JPG'
/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/yQALCAABAAEBAREA/8wABgAQEAX/2gAIAQEAAD8A0s8g/9k=
JPG
head -c 20000 /dev/zero | tr '\0' 'M' > "$src/Pictures/big-scan.bmp"
printf 'TODO: finish the prototype\n' > "$src/Old project/todo.txt"
printf 'int main() { return 0; }\n' > "$src/Old project/main.c"
find "$src" -type f -exec touch -d "2024-05-01 10:00:00" {} +
stamp "2023-11-20 08:30:00" "$src/Documents/Letters/letter.txt"
stamp "2024-02-14 19:45:00" "$src/Pictures/holiday.jpg"

# ---- the disk ----
img="$work/disk.img"
truncate -s $((total * 512)) "$img"
sfdisk --quiet "$img" <<TABLE
label: dos
label-id: 0x4d75646c
start=$fat_start, size=$fat_sectors, type=c
start=$ntfs_start, size=$ntfs_sectors, type=7
TABLE

# FAT32: build the volume in its own file, copy the files in, delete some, then place it.
fat="$work/fat.img"
truncate -s $((fat_sectors * 512)) "$fat"
mkfs.fat -F 32 -s 1 -n SAMPLEFAT -i 4d75646c -h $fat_start "$fat" > /dev/null
mcopy -s -m -i "$fat" "$src/Documents" "$src/Pictures" "$src/Old project" ::/
mdel -i "$fat" ::/Documents/budget.csv ::/Pictures/holiday.jpg
mdeltree -i "$fat" "::/Old project"
dd if="$fat" of="$img" bs=512 seek=$fat_start conv=notrunc,sparse status=none

# NTFS: the same files through the ntfs-3g mount, then the same deletions.
ntfs="$work/ntfs.img"
truncate -s $((ntfs_sectors * 512)) "$ntfs"
mkntfs -Q -F -q -s 512 -L SampleNTFS -p $ntfs_start -H 255 -S 63 "$ntfs" > /dev/null 2>&1
mkdir -p "$mnt"
ntfs-3g "$ntfs" "$mnt"
cp -r --preserve=timestamps "$src/Documents" "$src/Pictures" "$src/Old project" "$mnt/"
sync
rm "$mnt/Documents/budget.csv" "$mnt/Pictures/holiday.jpg"
rm -r "$mnt/Old project"
sync
fusermount -u "$mnt" 2>/dev/null || umount "$mnt"
dd if="$ntfs" of="$img" bs=512 seek=$ntfs_start conv=notrunc,sparse status=none

if [ -n "$out" ]; then
    cp --sparse=always "$img" "$out"
else
    xz -9e -T1 -c "$img" > "$here/sample-disk.img.xz"
    ls -l "$here/sample-disk.img.xz"
fi
