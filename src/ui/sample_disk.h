// The bundled sample disk: an MBR disk with a FAT32 and an NTFS partition holding live and
// deleted files (resources/make-sample-disk.sh), stored xz-compressed in the program and
// unpacked into a private temporary folder at start.
#pragma once

#include <QString>

namespace mudlark::ui {

// Unpacks the sample disk into `folder`; returns the image's path, or empty when it could not
// be unpacked (the drive page then simply does not list it).
QString unpackSampleDisk(const QString& folder);

}  // namespace mudlark::ui
