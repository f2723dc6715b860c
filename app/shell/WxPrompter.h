#pragma once

#include "platform/prompt/Prompter.h"

// The start-up's and the installation's questions and messages as native
// modal dialogs without a parent; text and caption pass through the message
// catalog first.
class WxPrompter : public IPrompter {
public:
    PromptAnswer Show(PromptKind kind, const std::string& text, const std::string& caption) override;
};
