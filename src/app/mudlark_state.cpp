#include "app/mudlark_state.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "base/message.h"

namespace mudlark {

MudlarkState& sharedState() {
    static MudlarkState state;
    return state;
}

}  // namespace mudlark

namespace mudlark {

bool openSource(FileReadSeek& reader, const std::string& path) {
    if (reader.open(path)) {
        sharedState().totalSectors = reader.sizeBytes() / 512;
        return true;
    }
    std::string text = "invalid handle ...\n" + path + ": " + reader.openError();
    std::string hint = readWriteInterface::openHint(reader.openErrno(), ::geteuid() == 0);
    if (!hint.empty()) {
        hint[0] = char(std::toupper(static_cast<unsigned char>(hint[0])));
        text += "\n" + hint + ".";
    }
    showMessage(text);
    return false;
}

}  // namespace mudlark
