// libFuzzer target for raw recovery: the input is a region carved with the built-in
// definitions at any offset (every structure check runs on hostile bytes), and is also
// parsed as a definition file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raw/carver.h"
#include "raw/signature_file.h"

using namespace mudlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<SignatureRecord> defs;
    parseDefinitionBytes(Bytes(data, size), defs);
    for (const auto& d : defs) encodeRecord(d);

    const RegionRead read = [&](std::uint64_t off, void* dst, std::size_t n) {
        std::memset(dst, 0, n);
        if (off >= size) return false;
        const std::size_t k = std::min<std::size_t>(n, size - std::size_t(off));
        std::memcpy(dst, data + off, k);
        return k == n;
    };
    for (bool anyOffset : {false, true}) {
        myJpg engine(builtinDefinitions());
        ScanControl control;
        CarveOptions opts;
        opts.anyOffset = anyOffset;
        opts.blockBytes = 1 << 20;
        engine.carve(read, size, opts, nullObserver(), control);
        for (const CarvedFile& f : engine.found())
            if (f.start < 0 || f.length <= 0 || std::uint64_t(f.start + f.length) > size)
                __builtin_trap();
    }
    return 0;
}
