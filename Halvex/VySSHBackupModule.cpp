/*
 * Runs the save and open panels, file I/O and alerts for exporting server entries as
 * pretty-printed JSON, exporting keychain records as a property-list array of JSON texts, and
 * importing both back. Exports go panel, then conversion, then an atomic owner-only write. Imports
 * go panel, then a whole-file read and parse, then per-entry conversion and the caller's verdict,
 * then a summary alert. Failures are shown on the window passed in; the methods only return false
 * or an empty result. The only member state is the clock that dates proposed file names.
 */
#include "Halvex/VySSHBackupModule.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/PropertyList.h"
#include "Halvex/HalvexAuthHelper.h"
#include "Halvex/HalvexJSONAdapter.h"
#include "Halvex/HalvexSessionController.h"
#include "Halvex/HalvexSessionModel.h"
#include "Wendle/WendleDates.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kJSONErrorDomain = "OrvikJSONErrorDomain";

// Only the last path component goes into messages, so "/a/b/x.json" shows as "x.json".
std::string fileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// The strerror text of the code travels with the description as the error's extra detail.
Error fileError(int err, const std::string& description) {
    return Error(VySSHBackupModule::FileErrorDomain, err, description, std::strerror(err));
}

// The whole file, or nullopt with the reason.
std::optional<std::string> readFile(const std::string& path, Error* error) {
    std::error_code ec;
    // Directories are refused up front with EISDIR, so the message does not depend on how the
    // stream reacts to one; the error_code overload makes a failed check answer false instead of
    // throwing.
    if (std::filesystem::is_directory(path, ec)) {
        *error = fileError(EISDIR, "The file “" + fileName(path) + "” couldn’t be opened.");
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = fileError(errno ? errno : EIO, "The file “" + fileName(path) + "” couldn’t be opened.");
        return std::nullopt;
    }
    std::stringstream buffer;
    // The whole file is read into memory; binary mode keeps the bytes unchanged.
    buffer << in.rdbuf();
    // Only a hard read error counts; an empty file yields an empty string, left for the caller's
    // parser.
    if (in.bad()) {
        *error = fileError(EIO, "The file “" + fileName(path) + "” couldn’t be read.");
        return std::nullopt;
    }
    return buffer.str();
}

// Both backups may hold secrets (the keychain records, a proxy password in an
// entry), so only their owner may read them.
bool writeFile(const std::string& path, const std::string& data, Error* error) {
    const char* step = nullptr;
    // A nonzero result is taken as an errno-style code and becomes the error's code.
    if (int err = writeFileAtomically(path, data, 0600, &step); err != 0) {
        *error = fileError(err, "The file “" + fileName(path) + "” couldn’t be saved.");
        return false;
    }
    return true;
}

// count(3, "entries are") gives "3 entries are".
std::string count(long n, const char* what) {
    return std::to_string(n) + " " + what;
}

// "%ld %@ imported", then ", %ld %@ already exist" and ", %ld %@ malformed"
// for non-zero counts, then "."; then the refused entries, one a line.
HalvexAlert importSummary(long imported, long existing, long malformed,
                          const std::vector<std::string>& refused) {
    HalvexAlert alert;
    alert.style = HalvexAlert::Style::informational;
    alert.messageText = imported > 0 ? "Imported successfully." : "Failed to import!";
    // Here 0 and 1 both take "entry is", while the other counts use it only for exactly 1;
    // imported 2 and malformed 3 give "2 entries are imported, 3 entries are malformed."
    std::string text = count(imported, imported <= 1 ? "entry is" : "entries are") + " imported";
    if (existing != 0)
        text += ", " + count(existing, existing == 1 ? "entry is" : "entries are") + " already exist";
    if (malformed != 0)
        text += ", " + count(malformed, malformed == 1 ? "entry is" : "entries are") + " malformed";
    alert.informativeText = text + ".";
    // At most ten refused entries are listed after a blank line; with 13 refused, the last line
    // reads "… and 3 more."
    constexpr std::size_t kShown = 10;
    for (std::size_t i = 0; i < refused.size() && i < kShown; ++i)
        alert.informativeText += (i == 0 ? "\n\n" : "\n") + refused[i];
    if (refused.size() > kShown)
        alert.informativeText += "\n… and " + std::to_string(refused.size() - kShown) + " more.";
    alert.buttons = {"OK"};
    return alert;
}

} // namespace

// A function-local static, built on first call and kept until exit, so a clock set through
// setClock applies to later calls.
VySSHBackupModule& VySSHBackupModule::sharedBackupModule() {
    static VySSHBackupModule shared;
    return shared;
}

std::string VySSHBackupModule::defaultFileName(const std::string& stem) const {
    // The stem, "-", and the date of the current now_ reading in the given pattern.
    return stem + "-" + stringFromDate(now_(), "yyyy-MM-dd");
}

bool VySSHBackupModule::exportJSON(const std::function<std::optional<nlohmann::json>(Error*)>& convert,
                                   VySSHBackupWindow& window, const std::string& stem) {
    VySSHBackupWindow::Panel panel;
    panel.allowedFileTypes = {"json"};
    panel.nameFieldLabel = "Export As:";
    panel.nameFieldStringValue = defaultFileName(stem);
    // The panel runs before conversion, so Cancel costs no conversion and shows nothing.
    auto path = window.runSavePanel(panel);
    if (!path) return false;

    Error error;
    // convert fills error only when it returns nullopt, and that error is shown as is.
    auto converted = convert(&error);
    if (!converted) {
        window.showError(error);
        return false;
    }
    // dump(2) indents by two spaces; the added newline ends the file with a line break.
    if (!writeFile(*path, converted->dump(2) + "\n", &error)) {
        window.showError(error);
        return false;
    }
    return true;
}

bool VySSHBackupModule::exportEntries(const Entries& entries, VySSHBackupWindow& window,
                                      const std::string& fileName) {
    // The lambda holds entries by reference; exportJSON calls it before returning, while entries
    // is still alive.
    return exportJSON([&](Error* error) { return HalvexJSONAdapter().JSONArrayFromModels(entries, error); },
                      window, fileName);
}

bool VySSHBackupModule::exportEntries(const Entries& entries, VySSHBackupWindow& window) {
    return exportEntries(entries, window, "Tunnel-Entries");
}

bool VySSHBackupModule::exportEntries(const std::map<std::string, std::shared_ptr<MTLModel>>& entries,
                                      VySSHBackupWindow& window, const std::string& fileName) {
    return exportJSON(
        [&](Error* error) -> std::optional<nlohmann::json> {
            nlohmann::json encoded = nlohmann::json::object();
            // A null model becomes JSON null under its key, so every key of the map appears in the
            // output.
            for (const auto& [key, model] : entries)
                encoded[key] = model ? model->encodeWithCoder() : nlohmann::json();
            Error conversionError;
            conversionError.code = -1; // stays -1 unless a model fails to convert
            auto dictionary = HalvexJSONAdapter::JSONDictionaryFromDictionary(encoded, &conversionError);
            // Any failed model drops the whole dictionary, so no partial file is written.
            if (conversionError.code != -1) {
                *error = conversionError;
                return std::nullopt;
            }
            return dictionary;
        },
        window, fileName);
}

std::optional<nlohmann::json> VySSHBackupModule::readImportFile(VySSHBackupWindow& window) {
    VySSHBackupWindow::Panel panel;
    // .txt files may be picked too, but their contents must still parse as JSON.
    panel.allowedFileTypes = {"json", "txt"};
    panel.nameFieldLabel = "Import From:";
    auto path = window.runOpenPanel(panel);
    if (!path) return std::nullopt;

    Error error;
    auto data = readFile(*path, &error);
    if (!data) {
        window.showError(error);
        return std::nullopt;
    }
    try {
        // With default arguments parse throws on bad input; a valid scalar such as 5 parses and
        // goes to the handler.
        return nlohmann::json::parse(*data);
    } catch (const nlohmann::json::parse_error& e) {
        // The exception's id becomes the error code and its what() text the detail.
        window.showError(Error(kJSONErrorDomain, e.id,
                               "The data couldn’t be read because it isn’t in the correct format.",
                               e.what()));
        return std::nullopt;
    }
}

VySSHBackupModule::Entries VySSHBackupModule::importWithClass(const MTLModelClass& modelClass,
                                                              VySSHBackupWindow& window,
                                                              const VerdictHandler& verdict,
                                                              const std::function<void()>& beforeSummary) {
    // The handler runs only when a file was read and parsed.
    auto models = import <Entries>(window, [&](const nlohmann::json& parsed) -> Entries {
        Entries read;
        std::vector<std::string> refused;
        // Decided once per import, not per element.
        const bool serverEntries = modelClass.isSubclassOf(HalvexSessionModel::classDescription());
        if (parsed.is_array()) {
            HalvexJSONAdapter adapter;
            std::size_t number = 0;
            for (const auto& element : parsed) {
                ++number;
                // find is called only on objects; other elements get end(), so their label falls
                // back to the position.
                auto name = element.is_object() ? element.find("name") : element.end();
                // number counts every element, refused ones included, so the third element without
                // a string "name" is labelled "Entry 3", matching its place in the file.
                const std::string entry = element.is_object() && name != element.end() && name->is_string()
                                              ? "“" + name->get<std::string>() + "”"
                                              : "Entry " + std::to_string(number);
                std::optional<std::string> why;
                // For server entries the sheet's refusal check runs first; a reason here skips the
                // adapter entirely.
                if (serverEntries) why = HalvexSessionModel::refusedImportValue(element);
                Error error;
                std::shared_ptr<MTLModel> model;
                if (!why) {
                    model = adapter.modelOfClass(modelClass, element, &error);
                    // The adapter's description becomes the reason, giving a line such as "“web”:
                    // reason."
                    if (!model) why = error.localizedDescription;
                }
                if (why) {
                    refused.push_back(entry + ": " + *why + ".");
                    continue;
                }
                read.push_back(std::move(model));
            }
        }
        // Refused entries start the malformed count and Malformed verdicts add to it: five
        // elements, one refused, verdicts Imported, Imported, AlreadyExists, Malformed give
        // imported 2, existing 1, malformed 2.
        long imported = 0, existing = 0, malformed = long(refused.size());
        for (const auto& model : read) {
            // verdict is asked about each converted model in file order; answers outside the three
            // values change no count.
            switch (verdict(model)) {
            case Imported:
                ++imported;
                break;
            case AlreadyExists:
                ++existing;
                break;
            case Malformed:
                ++malformed;
                break;
            default:
                break;
            }
        }
        // Runs after all verdicts and before the alert, so the caller can store what it accepted
        // before the summary appears.
        if (beforeSummary) beforeSummary();
        window.runAlert(importSummary(imported, existing, malformed, refused));
        // Every converted model is returned, whatever verdict it got.
        return read;
    });
    // Cancel or an unreadable file gives an empty list; a file whose root is not an array also
    // gives one, after a "Failed to import!" summary.
    return models.value_or(Entries{});
}

bool VySSHBackupModule::exportPasswordsAndInteractiveInfoForEntries(
    const std::vector<std::shared_ptr<HalvexSessionController>>& entries, VySSHBackupWindow& window) {
    VySSHBackupWindow::Panel panel;
    panel.allowedFileTypes = {"encrypted"};
    panel.nameFieldLabel = "Export As:";
    panel.nameFieldStringValue = defaultFileName("SSH-Passwords");
    auto path = window.runSavePanel(panel);
    if (!path) return false;

    std::vector<std::string> records;
    // Each kept record is one pretty-printed JSON text in the output array.
    auto append = [&](const HalvexAuthHelper& item) {
        std::string data = item.dictionaryValue().dump(2);
        if (!data.empty()) records.push_back(std::move(data));
    };
    for (const auto& entry : entries) {
        if (!entry) continue;
        // A missing host or user becomes "" and a missing port 0, and the lookups still run with
        // these values.
        const std::string host = entry->ssh_host.value_or("");
        const std::string user = entry->ssh_user.value_or("");
        const std::int64_t port = entry->ssh_port.value_or(0);
        // A port such as 70000 skips both server lookups, but the key passphrase below is still
        // considered.
        if (port >= 0 && port <= 65535) {
            auto p = static_cast<std::uint16_t>(port);
            // The password record counts only when it has a persistent reference; the interactive
            // one (fourth argument true) also needs that reference to be non-empty.
            if (auto password = HalvexAuthHelper::makeWithServer(host, p, user);
                password && password->persistentRef())
                append(*password);
            if (auto interactive = HalvexAuthHelper::makeWithServer(host, p, user, true)) {
                auto ref = interactive->persistentRef();
                if (ref && !ref->empty()) append(*interactive);
            }
        }
        // A key with an empty key_id adds no passphrase record.
        if (auto key = entry->privateKey(); key && !key->key_id().empty())
            if (auto passphrase = HalvexAuthHelper::makeWithPrivateKey(*key)) append(*passphrase);
    }
    // Nothing is written when no record was gathered, even though a path was already chosen.
    if (records.empty()) {
        window.showError(Error(ExtrasErrorDomain, 0, "No saved keychain data"));
        return false;
    }
    Error writeError;
    if (!writeFile(*path, PropertyListSerialization::dataWithDataArray(records), &writeError)) {
        // The file error's description and suggestion are joined into one detail under
        // ExtrasErrorDomain, code 0.
        window.showError(Error(ExtrasErrorDomain, 0,
                               "Failed to export saved passwords and keyboard interactive information",
                               writeError.localizedDescription + " " + writeError.recoverySuggestion));
        return false;
    }
    return true;
}

bool VySSHBackupModule::importPasswordsWithWindow(VySSHBackupWindow& window) {
    VySSHBackupWindow::Panel panel;
    panel.allowedFileTypes = {"encrypted"};
    panel.nameFieldLabel = "Import Passwords from:";
    auto path = window.runOpenPanel(panel);
    if (!path) return false;

    Error error;
    auto data = readFile(*path, &error);
    std::optional<std::vector<std::optional<std::string>>> elements;
    // Parsing runs only after a successful read; a failure in either step leaves elements empty,
    // and error holds that step's reason.
    if (data) elements = PropertyListSerialization::dataArrayWithData(*data, &error);
    if (!elements) {
        window.showError(error);
        return false;
    }
    long restored = 0, failed = 0;
    Error storeError;
    for (const auto& element : *elements) {
        // Null or empty data items are skipped without being counted.
        if (!element || element->empty()) continue;
        // With false as the third argument parse does not throw; invalid JSON gives a discarded
        // value, skipped like an empty object.
        auto record = nlohmann::json::parse(*element, nullptr, false);
        if (record.is_discarded() || record.empty()) continue;
        // storeError is shared by all records, so the alert shows whatever the helper last wrote
        // into it.
        switch (HalvexAuthHelper::restoreKeychainItemWithDictionary(record, &storeError)) {
        case HalvexAuthHelper::RestoreResult::stored:
            ++restored;
            break;
        case HalvexAuthHelper::RestoreResult::failed:
            ++failed;
            break;
        case HalvexAuthHelper::RestoreResult::skipped:
            break;
        }
    }
    HalvexAlert alert;
    // Any failure turns the alert into a warning: 3 stored and 1 failed give "3 keychain items
    // restored, 1 could not be stored (…)." and the method answers false.
    alert.style = failed == 0 ? HalvexAlert::Style::informational : HalvexAlert::Style::warning;
    alert.messageText = restored > 0 ? "Imported successfully." : "Failed to import!";
    alert.informativeText = count(restored, restored == 1 ? "keychain item" : "keychain items") + " restored";
    if (failed > 0)
        alert.informativeText +=
            ", " + std::to_string(failed) + " could not be stored (" + storeError.localizedDescription + ")";
    alert.informativeText += ".";
    alert.buttons = {"OK"};
    window.runAlert(alert);
    // Skipped records do not count, so a file of only skipped records shows "Failed to import!"
    // yet answers true.
    return failed == 0;
}
