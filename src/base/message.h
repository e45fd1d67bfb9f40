// The one message function of the engine. The CLI prints to stderr, the wizard shows a
// message box, tests capture the texts.
#pragma once

#include <functional>
#include <string>

namespace mudlark {

inline constexpr const char* kProductCaption = "Mudlark v1.0";

enum class MessageIcon { Information, Question, Warning, None };

using MessageHandler = std::function<void(const std::string& text, MessageIcon icon)>;

void showMessage(const std::string& text, MessageIcon icon = MessageIcon::Information);
// Installs a handler and returns the previous one. An empty handler restores stderr output.
MessageHandler setMessageHandler(MessageHandler handler);

}  // namespace mudlark
