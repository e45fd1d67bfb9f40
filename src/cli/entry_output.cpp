#include "cli/entry_output.h"

namespace mudlark::cli {

namespace {
nlohmann::json timeJson(const std::optional<Timestamp>& t) {
    return t ? nlohmann::json(isoUtc(*t)) : nlohmann::json(nullptr);
}
}  // namespace

nlohmann::json entryJson(const FsReader& reader, NodeId node, const NodeInfo& info,
                         const std::string& path) {
    FileTimes t = reader.fileTimes(node);
    return nlohmann::json{{"path", path},
                          {"folder", info.isFolder()},
                          {"deleted", info.deleted},
                          {"size", info.size},
                          {"sizeText", reader.formatEntrySize(node)},
                          {"created", timeJson(t.created)},
                          {"modified", timeJson(t.modified)},
                          {"accessed", timeJson(t.accessed)},
                          {"attributes", reader.attributeText(node)}};
}

void printEntryLine(std::FILE* out, const NodeInfo& info, const std::string& path) {
    char kind = info.isFolder() ? 'd' : info.kind == NodeKind::File ? 'f' : '-';
    std::fprintf(out, "%c%c %12llu %s\n", kind, info.deleted ? '*' : ' ',
                 static_cast<unsigned long long>(info.size), path.c_str());
}

void useLargeStdoutBuffer() {
    static char buffer[1 << 20];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

}  // namespace mudlark::cli
