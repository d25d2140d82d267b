/*
 * Tests the secret-prompt layer: static builders turn server details into a dialog request, and
 * the prompt methods send one request through the overridable runPrompt and map its response to
 * answers and a remember flag. ScriptedPrompter stands in for the dialog. It records every request
 * and returns a preset response, so each test can check both what would be shown and how OK,
 * Cancel and answer counts that do not match the prompts are handled.
 */
#include "Halvex/HalvexSecretPrompter.h"

#include <gtest/gtest.h>

namespace {

// Records each request and answers with a scripted response.
class ScriptedPrompter : public HalvexSecretPrompter {
public:
    // Every prompt method in these tests reaches the dialog only through here, so requests.size()
    // counts the dialogs shown, cancelled ones included.
    HalvexSecretPromptResponse runPrompt(const HalvexSecretPromptRequest& request) override {
        requests.push_back(request);
        return response;
    }
    // Set by the test before each call; it is returned unchanged for every later call until
    // replaced.
    HalvexSecretPromptResponse response;
    std::vector<HalvexSecretPromptRequest> requests;
};

using Fields = std::vector<HalvexSecretPromptField>;

TEST(HalvexSecretPrompter, InteractivePromptAddsNameAndInstructionOnlyWhenPresent) {
    const std::vector<HalvexInteractivePrompt> prompts{{"Verification code: ", true}, {"Password: ", false}};
    const std::string base = "Remote host “10.0.0.5:22” requests following information for user “bob”.";

    const auto both =
        HalvexSecretPromptRequest::interactive("10.0.0.5", 22, "bob", "Two-step", "Use your app", prompts);
    EXPECT_EQ(both.kind, HalvexSecretPromptKind::Interactive);
    EXPECT_EQ(both.messageText, "Interactive Authentication");
    // The name and the instruction are each appended after their own newline, in that order, and
    // an empty one is skipped, as the three calls below check case by case.
    EXPECT_EQ(both.informativeText, base + "\nTwo-step\nUse your app");
    EXPECT_EQ(both.rememberTitle, "Remember interactive information in my keychain");
    // Each prompt becomes one field whose first two members are both the prompt text; the prompt's
    // flag carries through as the third member.
    EXPECT_EQ(both.fields, (Fields{{"Verification code: ", "Verification code: ", true},
                                   {"Password: ", "Password: ", false}}));

    EXPECT_EQ(HalvexSecretPromptRequest::interactive("10.0.0.5", 22, "bob", "", "", prompts).informativeText,
              base);
    EXPECT_EQ(
        HalvexSecretPromptRequest::interactive("10.0.0.5", 22, "bob", "Name", "", prompts).informativeText,
        base + "\nName");
    EXPECT_EQ(
        HalvexSecretPromptRequest::interactive("10.0.0.5", 22, "bob", "", "Inst", prompts).informativeText,
        base + "\nInst");
    // No prompts gives no fields rather than an error.
    EXPECT_TRUE(HalvexSecretPromptRequest::interactive("h", 22, "u", "", "", {}).fields.empty());
}

// The server's name, instruction and prompts are shown, never acted on.
TEST(HalvexSecretPrompter, ServerTextShowsItsControlCharacters) {
    const auto request = HalvexSecretPromptRequest::interactive(
        "h", 22, "u", "\x1b]0;name\a", "line one\nline\ttwo\x1b[2J", {{"Code\r\x9b: ", true}});
    // Taking the text from the first newline drops the fixed preamble. ESC and BEL come out in
    // caret notation as ^[ and ^G, while the newline and tab in the instruction are kept as they
    // are.
    EXPECT_EQ(request.informativeText.substr(request.informativeText.find('\n')),
              "\n^[]0;name^G\nline one\nline\ttwo^[[2J");
    // Inside a prompt the carriage return also becomes caret notation, and the lone 0x9B byte,
    // which is not valid UTF-8, becomes the UTF-8 replacement character.
    EXPECT_EQ(request.fields, (Fields{{"Code^M\xEF\xBF\xBD: ", "Code^M\xEF\xBF\xBD: ", true}}));
}

TEST(HalvexSecretPrompter, OkGivesTheAnswersAndTheRememberChoice) {
    ScriptedPrompter prompter;
    bool saving = false;

    prompter.response = {true, {"s3cret"}, true};
    // OK with remember ticked returns the first answer and writes true through the pointer.
    EXPECT_EQ(prompter.promptForPasswordWithSaving("alice", "host", 22, &saving), "s3cret");
    EXPECT_TRUE(saving);
    ASSERT_EQ(prompter.requests.size(), 1u);
    // The request equals what password() builds, so the prompt method uses the same builder.
    EXPECT_EQ(prompter.requests[0], HalvexSecretPromptRequest::password("alice", "host", 22));

    prompter.response = {true, {"phrase"}, false};
    saving = true;
    EXPECT_EQ(prompter.promptForPassphraseWithSaving("key", &saving), "phrase");
    // The remember flag overwrites saving in both directions: it was true before this call and the
    // response turns it false.
    EXPECT_FALSE(saving);
    EXPECT_EQ(prompter.requests.back(), HalvexSecretPromptRequest::passphrase("key"));

    const std::vector<HalvexInteractivePrompt> prompts{{"Code: ", true}, {"Password: ", false}};
    prompter.response = {true, {"123456", "pw"}, true};
    saving = false;
    EXPECT_EQ(prompter.promptForInteractiveName("h", 2200, "u", "n", "i", prompts, &saving),
              (std::vector<std::string>{"123456", "pw"}));
    EXPECT_TRUE(saving);
    EXPECT_EQ(prompter.requests.back(),
              HalvexSecretPromptRequest::interactive("h", 2200, "u", "n", "i", prompts));

    // An empty answer accepted with OK is still an answer (one per prompt).
    prompter.response = {true, {"", ""}, false};
    // A null saving pointer is accepted when the caller does not offer remembering.
    EXPECT_EQ(prompter.promptForInteractiveName("h", 22, "u", "", "", prompts, nullptr),
              (std::vector<std::string>{"", ""}));
}

TEST(HalvexSecretPrompter, CancelGivesTheEmptyAnswerAndNeverRemembers) {
    ScriptedPrompter prompter;
    // The user typed and ticked the box, then pressed Cancel.
    prompter.response = {false, {"typed"}, true};
    bool saving = true;
    // Cancel discards the typed answer and clears saving even though remember was ticked.
    EXPECT_EQ(prompter.promptForPasswordWithSaving("alice", "host", 22, &saving), "");
    EXPECT_FALSE(saving);

    saving = true;
    EXPECT_EQ(prompter.promptForPassphraseWithSaving("key", &saving), "");
    EXPECT_FALSE(saving);

    prompter.response = {false, {"a", "b"}, true};
    saving = true;
    EXPECT_TRUE(prompter.promptForInteractiveName("h", 22, "u", "", "", {{"A", true}, {"B", false}}, &saving)
                    .empty());
    EXPECT_FALSE(saving);
    // Cancelled dialogs are still recorded: one request for each of the three calls.
    EXPECT_EQ(prompter.requests.size(), 3u);
}

TEST(HalvexSecretPrompter, AnswersAlwaysMatchThePromptCount) {
    ScriptedPrompter prompter;
    const std::vector<HalvexInteractivePrompt> three{{"A", true}, {"B", false}, {"C", false}};
    prompter.response = {true, {"only one"}, false};
    // Missing answers are padded with empty strings: one answer for three prompts gives {"only
    // one", "", ""}.
    EXPECT_EQ(prompter.promptForInteractiveName("h", 22, "u", "", "", three, nullptr),
              (std::vector<std::string>{"only one", "", ""}));
    prompter.response = {true, {"x", "y", "z", "extra"}, false};
    // Surplus answers are dropped: four answers for three prompts keep the first three.
    EXPECT_EQ(prompter.promptForInteractiveName("h", 22, "u", "", "", three, nullptr),
              (std::vector<std::string>{"x", "y", "z"}));
    prompter.response = {true, {}, true};
    bool saving = false;
    // OK with no answers yields an empty password, but the remember choice still applies because
    // the dialog was not cancelled.
    EXPECT_EQ(prompter.promptForPasswordWithSaving("u", "h", 22, &saving), "");
    EXPECT_TRUE(saving);
    EXPECT_TRUE(prompter.promptForInteractiveName("h", 22, "u", "", "", {}, nullptr).empty());
}

} // namespace
