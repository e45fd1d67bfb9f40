#include "base/message.h"

#include <cstdio>
#include <mutex>

namespace mudlark {
namespace {
std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}
MessageHandler& handlerSlot() {
    static MessageHandler h;
    return h;
}
}  // namespace

void showMessage(const std::string& text, MessageIcon icon) {
    MessageHandler h;
    {
        std::lock_guard<std::mutex> lock(handlerMutex());
        h = handlerSlot();
    }
    if (h) {
        h(text, icon);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

MessageHandler setMessageHandler(MessageHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex());
    MessageHandler old = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return old;
}

}  // namespace mudlark
