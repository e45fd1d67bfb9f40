// The partition page: runs the partition search the scan-mode page asked for and lists the
// volumes found.
#pragma once

#include "ui/drive_parsing_modes.h"
#include "ui/wizard_page.h"

namespace mudlark::ui {

class PopulateDriveDlg : public WizardPage {
    Q_OBJECT
  public:
    PopulateDriveDlg(WizardPage* creator, PartitionSearchRequest request);
    const PartitionSearchRequest& request() const { return request_; }

  private:
    PartitionSearchRequest request_;
};

}  // namespace mudlark::ui
