/*
 * Builds the message, explanation, remember-box title and input fields for three secret prompts:
 * password, private-key passphrase and keyboard-interactive. It also turns what runPrompt returns
 * into answers plus a remember flag. Names are shown in curly quotes and servers as host:port, and
 * text the server sends is passed through wendle_visibleControls before it is shown. ask is the
 * one path from a request to answers; the three prompt methods only build a request and pass it to
 * ask.
 */
#include "Halvex/HalvexSecretPrompter.h"

#include "Wendle/WendleStrings.h"

namespace {

// Wraps text in left and right double quotation marks, e.g. id_rsa becomes “id_rsa”.
std::string quoted(std::string_view text) {
    std::string out("\u201C");
    out += text;
    out += "\u201D";
    return out;
}

// The port is printed as given, with no range check, and the host is not bracketed: host h and
// port 22 give h:22.
std::string hostAndPort(std::string_view host, long port) {
    std::string out(host);
    out += ':';
    out += std::to_string(port);
    return out;
}

} // namespace

HalvexSecretPromptRequest HalvexSecretPromptRequest::password(std::string_view user, std::string_view host,
                                                              long port) {
    HalvexSecretPromptRequest request;
    request.kind = HalvexSecretPromptKind::Password;
    request.messageText = "Password Authentication";
    request.informativeText = std::string("Enter the password for user ");
    request.informativeText += quoted(user);
    request.informativeText += " on ";
    request.informativeText += quoted(hostAndPort(host, port));
    request.rememberTitle = "Remember this password in my keychain";
    // A single field with echo off, so an accepted prompt gives exactly one answer.
    request.fields.push_back({"Password", {}, false});
    return request;
}

HalvexSecretPromptRequest HalvexSecretPromptRequest::passphrase(std::string_view keyName) {
    HalvexSecretPromptRequest request;
    request.kind = HalvexSecretPromptKind::Passphrase;
    request.messageText = "Public-key Authentication";
    request.informativeText = std::string("Enter the passphrase for private key ");
    request.informativeText += quoted(keyName);
    request.informativeText += '.';
    request.rememberTitle = "Remember this passphrase in my keychain";
    request.fields.push_back({"Passphrase for private key", {}, false});
    return request;
}

HalvexSecretPromptRequest
HalvexSecretPromptRequest::interactive(std::string_view host, long port, std::string_view user,
                                       std::string_view name, std::string_view instruction,
                                       const std::vector<HalvexInteractivePrompt>& prompts) {
    HalvexSecretPromptRequest request;
    request.kind = HalvexSecretPromptKind::Interactive;
    request.messageText = "Interactive Authentication";
    request.informativeText = std::string("Remote host ");
    request.informativeText += quoted(hostAndPort(host, port));
    request.informativeText += " requests following information for user ";
    request.informativeText += quoted(user);
    request.informativeText += '.';
    // The name, instruction and prompts are the server's text: shown, never acted on.
    if (!name.empty()) (request.informativeText += '\n') += wendle_visibleControls(name);
    if (!instruction.empty()) (request.informativeText += '\n') += wendle_visibleControls(instruction);
    request.rememberTitle = "Remember interactive information in my keychain";
    for (const auto& prompt : prompts) {
        const std::string shown = wendle_visibleControls(prompt.prompt);
        // The sanitized prompt fills both of the field's first two members, and echo follows the
        // server's flag. Fields keep prompt order, so answers line up with the server's prompts.
        request.fields.push_back({shown, shown, prompt.echo});
    }
    return request;
}

std::vector<std::string> HalvexSecretPrompter::ask(const HalvexSecretPromptRequest& request, bool* saving) {
    HalvexSecretPromptResponse response = runPrompt(request);
    // Whatever the user typed is dropped here, so no partial answers reach the caller.
    if (!response.accepted) {
        // Cancel answers nothing and stores nothing, whatever was typed or ticked.
        if (saving) *saving = false;
        return {};
    }
    if (saving) *saving = response.remember;
    // Makes the answer count equal the field count: missing answers become empty strings and
    // extras are dropped. E.g. two fields and one answer give {answer, ""}.
    response.answers.resize(request.fields.size());
    return std::move(response.answers);
}

std::string HalvexSecretPrompter::promptForPasswordWithSaving(std::string_view user, std::string_view host,
                                                              long port, bool* saving) {
    auto answers = ask(HalvexSecretPromptRequest::password(user, host, port), saving);
    // An empty vector comes only from a cancel, because an accepted prompt was resized to one
    // answer; so a cancel gives an empty string.
    return answers.empty() ? std::string() : std::move(answers.front());
}

std::string HalvexSecretPrompter::promptForPassphraseWithSaving(std::string_view keyName, bool* saving) {
    auto answers = ask(HalvexSecretPromptRequest::passphrase(keyName), saving);
    return answers.empty() ? std::string() : std::move(answers.front());
}

std::vector<std::string> HalvexSecretPrompter::promptForInteractiveName(
    std::string_view host, long port, std::string_view user, std::string_view name,
    std::string_view instruction, const std::vector<HalvexInteractivePrompt>& prompts, bool* saveAnswers) {
    // A cancel gives an empty vector. An accepted prompt gives one answer per prompt, in order, so
    // a request with zero prompts also gives an empty vector.
    return ask(HalvexSecretPromptRequest::interactive(host, port, user, name, instruction, prompts),
               saveAnswers);
}
