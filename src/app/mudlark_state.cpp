#include "app/mudlark_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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
    std::string text = "invalid handle ...";
    struct stat st {};
    const bool isDevice = ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
    const std::string& why = reader.openError();
    if (isDevice && (why == std::strerror(EACCES) || why == std::strerror(EPERM)))
        text += "\nReading a drive needs root or membership of the 'disk' group.";
    showMessage(text);
    return false;
}

}  // namespace mudlark
