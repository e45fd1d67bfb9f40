#include "app/mudlark_state.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>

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
        sharedState().sourcePath = path;
        return true;
    }
    if (auto* source = dynamic_cast<SourceReadSeek*>(&reader);
        source && (!source->info().container.empty() || !source->mapFile().empty())) {
        showMessage(reader.openError());
        return false;
    }
    // The reason, with the path it was about (said once: some readers name it already).
    const std::string& why = reader.openError();
    std::string text = "invalid handle ...\n";
    text += why.rfind(path + ": ", 0) == 0 ? why : path + ": " + why;
    std::string hint = readWriteInterface::openHint(reader.openErrno(), ::geteuid() == 0);
    if (!hint.empty()) {
        hint[0] = char(std::toupper(static_cast<unsigned char>(hint[0])));
        text += "\n" + hint + ".";
    }
    showMessage(text);
    return false;
}

}  // namespace mudlark
