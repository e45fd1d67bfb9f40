#include "app/mudlark_state.h"

#include "base/message.h"
#include "disk/source_read_seek.h"

namespace mudlark {

MudlarkState& sharedState() {
    static MudlarkState state;
    return state;
}

}  // namespace mudlark

namespace mudlark {

bool openSource(readWriteInterface& reader, const std::string& path) {
    if (reader.open(path)) {
        sharedState().totalSectors = reader.sizeBytes() / 512;
        return true;
    }
    if (auto* source = dynamic_cast<SourceReadSeek*>(&reader);
        source && (!source->info().container.empty() || !source->mapFile().empty())) {
        showMessage(reader.openError());
        return false;
    }
    // The system's own reason for the failed call, with the path it was about.
    std::string text = "invalid handle ...";
    const std::string& why = reader.openError();
    text += "\n" + path + ": " + (why.empty() ? std::string("cannot be opened") : why);
    showMessage(text);
    return false;
}

}  // namespace mudlark
