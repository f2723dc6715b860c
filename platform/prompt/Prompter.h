#pragma once

#include <string>

// Modal questions and messages of the start-up and the installation. The
// application shows them as native dialogs without a parent; tests script
// the answers.
enum class PromptKind { Question, Warning, Error };
enum class PromptAnswer { Yes, No, Ok };

class IPrompter {
public:
    virtual ~IPrompter() = default;
    // Shows the text under the caption and waits for the user. A question
    // answers Yes or No; a warning or an error answers Ok.
    virtual PromptAnswer Show(PromptKind kind, const std::string& text,
                              const std::string& caption) = 0;
};

// The prompter in force (not owned); without one, questions answer No and
// messages Ok, so that nothing is done that nobody agreed to.
PromptAnswer ShowPrompt(PromptKind kind, const std::string& text, const std::string& caption);
void SetPrompter(IPrompter* prompter);
IPrompter* GetPrompter();
