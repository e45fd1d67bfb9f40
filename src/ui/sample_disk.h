// The bundled sample disk: an MBR disk with a FAT32 and an NTFS partition holding live and
// deleted files (resources/make-sample-disk.sh), stored xz-compressed in the program and
// unpacked into a private temporary folder at start.
#pragma once

#include <QString>

namespace mudlark::ui {

// Unpacks the sample disk into `folder`; returns the image's path, or empty when it could not
// be unpacked (the drive page then simply does not list it).
QString unpackSampleDisk(const QString& folder);

// Makes SIGTERM, SIGINT, SIGHUP and SIGQUIT remove the unpacked sample disk and its folder
// before the program ends by the signal as it would have (normal exits remove them through
// the folder's owner). Only async-signal-safe calls run in the handler.
void removeSampleDiskOnSignal(const QString& folder);
// Back to the default actions (tests).
void clearSampleDiskSignalCleanup();

}  // namespace mudlark::ui
