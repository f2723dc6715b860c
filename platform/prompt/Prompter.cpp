/*
 * Passes each prompt to one process-wide prompter, or answers by kind when none is set.
 */
#include "platform/prompt/Prompter.h"

#include <atomic>

namespace {
std::atomic<IPrompter*> g_prompter{nullptr};
}

PromptAnswer ShowPrompt(PromptKind kind, const std::string& text, const std::string& caption) {
    // Loaded once, so the null test and the call see the same pointer.
    IPrompter* prompter = g_prompter.load();
    if (prompter != nullptr) return prompter->Show(kind, text, caption);
    return kind == PromptKind::Question ? PromptAnswer::No : PromptAnswer::Ok;
}

void SetPrompter(IPrompter* prompter) {
    g_prompter.store(prompter);
}

IPrompter* GetPrompter() {
    return g_prompter.load();
}
