// libFuzzer target for one NTFS MFT record: fix-ups, the header, the attribute walk, file-name
// values and the run lists of non-resident attributes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/ntfs/ntfs_layout.h"

using namespace mudlark;
using namespace mudlark::ntfsfmt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    std::vector<std::uint8_t> rec(data, data + size);
    applyFixups(rec);
    parseRecordHeader(rec);
    AttributeWalker walk(rec);
    Attribute a;
    FileName fn;
    std::vector<DataRun> runs;
    while (walk.next(a)) {
        if (!a.nonResident && a.valueLength)
            parseFileName(Bytes(&rec[a.valueOffset], a.valueLength), fn);
        if (a.nonResident && a.runsLength) {
            runs.clear();
            decodeRunList(Bytes(&rec[a.runsOffset], a.runsLength),
                          a.lastVcn >= a.firstVcn ? a.lastVcn - a.firstVcn + 1 : 0, runs);
        }
    }
    return 0;
}
