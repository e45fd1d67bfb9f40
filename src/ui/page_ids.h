// Page numbers of the wizard: each page knows the number of the page that created it
// where its next step depends on it.
#pragma once

namespace mudlark::ui {

enum PageId : int {
    kDrivePage = 130,            // Physical_DriveDialog
    kScanModePage = 152,         // DriveParsingModes
    kPartitionPage = 134,        // PopulateDriveDlg
    kVolumeInfoPage = 135,       // VolumeOperations
    kRecoveryModePage = 136,     // ParceModeNtfsDlg
    kAdvancedOptionsPage = 153,  // advanceOptions
    kScanPage = 139,             // VolumeScanDlg
    kRawRecoveryPage = 151,      // RawRecoveryDialog
};

}  // namespace mudlark::ui
