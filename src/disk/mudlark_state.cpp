#include "disk/mudlark_state.h"

namespace mudlark {

MudlarkState& sharedState() {
    static MudlarkState state;
    return state;
}

}  // namespace mudlark
