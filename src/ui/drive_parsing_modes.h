// The scan-mode page for a physical drive: standard (table) or advanced (sweep) search,
// GPT, skipping found volumes, and a custom sector range. Its Next hands these to the
// partition page.
#pragma once

#include <cstdint>
#include <string>

#include "ui/wizard_page.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace mudlark::ui {

// What the partition page is told to do.
struct PartitionSearchRequest {
    std::string drivePath;
    int partitionScanMode = 0;  // 1 "Standard Scan", 2 "Advance Scan"
    bool gptFormat = false;
    bool doNotSkipVolumeSize = false;
    std::int64_t customStartSector = 0;  // only with "Custom Setting:", else 0
    std::int64_t customEndSector = 0;
};

// The edit boxes accept digits only; an empty or overlong text reads as 0 or saturates.
std::int64_t sectorFromText(const std::string& text);

class DriveParsingModes : public WizardPage {
    Q_OBJECT
  public:
    explicit DriveParsingModes(WizardPage* creator);

    const std::string& drivePath() const { return drivePath_; }
    // What Next hands on, from the page's current choices.
    PartitionSearchRequest request() const;

    QRadioButton* standardScan() const { return standard_; }
    QRadioButton* advanceScan() const { return advance_; }
    QCheckBox* gptFormat() const { return gpt_; }
    QCheckBox* doNotSkip() const { return doNotSkip_; }
    QCheckBox* customSetting() const { return custom_; }
    QLineEdit* startSector() const { return start_; }
    QLineEdit* endSector() const { return end_; }

  public slots:
    void onNext() override;
    void onStandardScan();
    void onAdvanceScan();
    void onCustomSetting();

  private:
    std::string drivePath_;
    QRadioButton* standard_;
    QRadioButton* advance_;
    QCheckBox* gpt_;
    QCheckBox* doNotSkip_;
    QCheckBox* custom_;
    QLabel* startLabel_;
    QLabel* endLabel_;
    QLineEdit* start_;
    QLineEdit* end_;
};

}  // namespace mudlark::ui
