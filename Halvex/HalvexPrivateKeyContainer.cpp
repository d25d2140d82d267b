/*
 * Keeps the user's private keys as copies in one private folder, each identified by the lowercase
 * SHA-1 hex of its bytes. An import checks the name, reads the source with a size bound, refuses a
 * hash already in the cache, writes a 0600 copy that never replaces another file, then parses the
 * copy and removes it if it is not a key. refreshCache rebuilds the id-to-model map from the
 * folder, swaps it in under keysMutex_ between the observer notifications, and reports new read
 * failures once through tellUnreadable. Imports, renames and deletions do not touch the cache, so
 * privateKeys() reflects them only after the next refreshCache.
 */
#include "Halvex/HalvexPrivateKeyContainer.h"

#include "Foundation/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "Foundation/Log.h"
#include "Foundation/RegularFile.h"
#include "Foundation/UserNotices.h"
#include "Halvex/HalvexAuthHelper.h"
#include "Halvex/HalvexPrivateKeyReader.h"
#include "Keychain/KeychainBackend.h"
#include "Wendle/WendleFunctions.h"

namespace {

// Key files are a few kilobytes; anything far larger is not one and is not
// read into memory.
constexpr std::size_t kMaxKeyFileSize = 1 << 20;

// The errno value becomes the error code and its strerror text the recovery suggestion, which
// refreshCache later quotes as the reason a file could not be read.
Error fileError(int err, const std::string& description) {
    return Error(HalvexPrivateKeyFileErrorDomain, err, description, std::strerror(err));
}

std::string curlyQuoted(const std::string& name) {
    return "\u201c" + name + "\u201d";
}

// "/a/b/id_rsa" gives "id_rsa", and a path without "/" is returned whole; a trailing "/" gives the
// empty name, which isPlainName refuses.
std::string lastComponent(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The bytes of a key file: a regular file (FIFOs, devices, folders and
// sockets are refused at once, without waiting on them) no larger than any key.
std::optional<std::string> readKeyFile(const std::string& path, bool followLinks, Error* error) {
    // readRegularFile reports an errno and the step that failed; EFBIG is mapped to "too large",
    // and EISDIR or EINVAL to "not a regular file".
    int err = 0;
    const char* step = nullptr;
    auto data = readRegularFile(path, kMaxKeyFileSize, &err, followLinks, &step);
    if (!data && error) {
        const std::string name = curlyQuoted(lastComponent(path));
        if (err == EFBIG)
            *error = fileError(err, name + " is too large to be a private key.");
        else if (err == EISDIR || err == EINVAL)
            *error = fileError(err, name + " is not a regular file.");
        else
            *error = fileError(
                err, "The file " + name +
                         (std::strcmp(step, "open") == 0 ? " couldn't be opened." : " couldn't be read."));
    }
    return data;
}

// A 20-byte SHA-1 digest becomes 40 hex characters, high nibble first, so byte 0xa3 gives "a3". An
// empty result means the digest failed, and every caller treats it as failure.
std::string sha1Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr) != 1) return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        hex.push_back(digits[md[i] >> 4]);
        hex.push_back(digits[md[i] & 0xf]);
    }
    return hex;
}

// The password database comes first, then HOME, then "/" so a usable path is always returned.
std::string homeFolder() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    const char* home = std::getenv("HOME");
    return home ? home : "/";
}

// Only an absolute XDG_DATA_HOME is used; with it unset and HOME=/home/u the result is
// "/home/u/.local/share".
std::string dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : homeFolder().c_str()) + "/.local/share";
}

// A plain file name: not empty, no "/", no "..", no NUL.
bool isPlainName(const std::string& name) {
    // Any ".." substring is refused, so "a..b" is refused too; the NUL check matters because C
    // calls would cut the name at an embedded NUL.
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

Error badName(const std::string& name) {
    return Error(HalvexPrivateKeyFileErrorDomain, EINVAL,
                 "The name " + curlyQuoted(name) + " can't be used for a private key.",
                 "Choose a name without \u201c/\u201d or \u201c..\u201d.");
}

// Short writes are continued and EINTR is retried; a zero-byte write counts as failure so the loop
// cannot spin, and errno is left for the caller to read.
bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

HalvexPrivateKeyContainer& HalvexPrivateKeyContainer::sharedPrivateKeyContainer() {
    // Both paths are computed once, at the first call, so later changes to the environment do not
    // move the shared store.
    static HalvexPrivateKeyContainer shared(dataHome() + "/orvik/identities",
                                            dataHome() + "/orvik/.ssh/identities");
    return shared;
}

HalvexPrivateKeyContainer::HalvexPrivateKeyContainer(std::string containerPath,
                                                     std::string obsoletedContainerPath,
                                                     std::shared_ptr<KeychainBackend> backend)
    : containerPath_(std::filesystem::absolute(containerPath).lexically_normal().string()),
      obsoletedPath_(std::filesystem::absolute(obsoletedContainerPath).lexically_normal().string()),
      backend_(std::move(backend)) {
    // Runs on every construction, before any model is made from the folder.
    HalvexPrivateKeyModel::registerClasses();
    // lexically_normal keeps a trailing slash, as in "/x/ids/", which would give "//" in
    // pathForKeyName; the size check keeps a root "/" intact.
    while (containerPath_.size() > 1 && containerPath_.back() == '/')
        containerPath_.pop_back();
    while (obsoletedPath_.size() > 1 && obsoletedPath_.back() == '/')
        obsoletedPath_.pop_back();
    // Made at construction so imports and refreshes find the folder; a failure here is not
    // reported.
    ensureFolder();
}

void HalvexPrivateKeyContainer::ensureFolder() const {
    // Intermediate folders are private too; failures show up later as an
    // empty store and failed imports.
    if (createPrivateFolders(containerPath_) != 0) return;
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the path is never chmodded through; the
    // 07777 mask also resets set-id and sticky bits, as in 01700.
    if (::lstat(containerPath_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700)
        ::chmod(containerPath_.c_str(), 0700);
}

std::string HalvexPrivateKeyContainer::pathForKeyName(const std::string& name) const {
    // The name is not checked here; callers that take names from outside pass them through
    // isPlainName first.
    return containerPath_ + "/" + name;
}

HalvexPrivateKeyContainer::Keys HalvexPrivateKeyContainer::privateKeys() const {
    std::lock_guard lock(keysMutex_);
    // A copy of the map is returned so the caller can iterate without the lock; the models are
    // shared, not copied.
    return privateKeys_;
}

std::shared_ptr<HalvexPrivateKeyModel>
HalvexPrivateKeyContainer::privateKeyWithId(const std::string& keyId) const {
    std::lock_guard lock(keysMutex_);
    auto it = privateKeys_.find(keyId);
    return it == privateKeys_.end() ? nullptr : it->second;
}

std::optional<std::string> HalvexPrivateKeyContainer::importAtPath(const std::string& path, Error* error) {
    // Normalizing first makes lastComponent see the real file name, so "./keys/../id_rsa" gives
    // "id_rsa".
    std::string source = std::filesystem::absolute(path).lexically_normal().string();
    std::string name = lastComponent(source);
    if (!isPlainName(name)) {
        if (error) *error = badName(name);
        return std::nullopt;
    }
    Error local;
    // Links are followed for a file the user picked, whereas refreshCache reads the store without
    // following them.
    auto bytes = readKeyFile(source, true, &local);
    if (!bytes) {
        if (error) *error = local;
        return std::nullopt;
    }
    // The id depends only on the bytes, so the same key imported under two names gets one id.
    std::string keyId = sha1Hex(*bytes);
    if (keyId.empty()) {
        if (error) *error = fileError(EIO, "The file " + curlyQuoted(name) + " couldn't be read.");
        return std::nullopt;
    }
    // The check is against the cache, so only keys present at the last refreshCache are caught as
    // duplicates.
    if (auto existing = privateKeyWithId(keyId)) {
        if (error)
            *error = Error(HalvexPrivateKeyImporterErrorDomain, -1, "Failed to import private key",
                           "A identical private key " + curlyQuoted(existing->key_name()) +
                               " has been found during importing.");
        return std::nullopt;
    }

    // Private from the first moment and never over another file. Where the
    // file system can, the copy is written whole before it gets its name, so
    // a reader of the store never finds it empty or cut short; else it is
    // created exclusively under its name.
    ensureFolder();
    std::string destName = name;
    // The unnamed file gets its name through /proc, which a sandbox may lack.
    int fd = ::access("/proc/self/fd", X_OK) == 0
                 ? ::open(containerPath_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)
                 : -1;
    const bool unnamed = fd >= 0;
    // This loop runs only when no unnamed file was made; O_EXCL with O_NOFOLLOW never opens an
    // existing file or link, and a taken "id_rsa" moves on to "id_rsa (1)", then "id_rsa (2)". Any
    // error other than EEXIST ends the loop with fd < 0.
    for (long n = 1; !unnamed; ++n) {
        fd = ::open(pathForKeyName(destName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd >= 0 || errno != EEXIST) break;
        destName = name + " (" + std::to_string(n) + ")";
    }
    auto cannotCopy = [&](int err) {
        return fileError(err, curlyQuoted(name) + " couldn't be copied into the private key store.");
    };
    if (fd < 0) {
        if (error) *error = cannotCopy(errno);
        return std::nullopt;
    }
    // An unnamed file has no path to unlink on failure; closing its descriptor discards it.
    std::string destPath = unnamed ? std::string() : pathForKeyName(destName);
    auto fail = [&](Error e) {
        ::close(fd);
        if (!destPath.empty()) ::unlink(destPath.c_str());
        if (error) *error = std::move(e);
        return std::nullopt;
    };
    // The mode given to open is reduced by the umask; fchmod sets exactly 0600.
    if (::fchmod(fd, 0600) != 0)
        return fail(fileError(errno, "The permissions of " + curlyQuoted(destName) + " couldn't be set."));
    bool written = writeAll(fd, *bytes) && ::fsync(fd) == 0;
    // errno is saved before the cleanse, which could change it.
    int err = errno;
    // The plaintext key bytes are wiped from memory whether or not the write succeeded.
    OPENSSL_cleanse(bytes->data(), bytes->size());
    if (!written) return fail(cannotCopy(err));
    if (unnamed) {
        // A link never replaces a file: a name taken gets the next number.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        // Linking "/proc/self/fd/N" with AT_SYMLINK_FOLLOW gives the open unnamed file its name,
        // which is why /proc was checked first; EEXIST takes the next number as in the loop above.
        for (long n = 1;; ++n) {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, pathForKeyName(destName).c_str(),
                         AT_SYMLINK_FOLLOW) == 0)
                break;
            if (errno != EEXIST) return fail(cannotCopy(errno));
            destName = name + " (" + std::to_string(n) + ")";
        }
        destPath = pathForKeyName(destName);
    }
    ::close(fd);

    // The model names the copy in the store, so validation parses the copy, not the source.
    HalvexPrivateKeyModel model(keyId, destName);
    Error invalid;
    if (!validatePrivateKey(model, &invalid)) {
        ::unlink(destPath.c_str());
        // A parse failure that filled in no Error still gets a message.
        if (invalid.domain.empty())
            invalid = Error(PemvinErrorDomain, 1007, "Could not parse private key",
                            "Please try again or import another private key.");
        // The reader saw the copy in the store; the user knows the file they picked.
        for (std::string* text : {&invalid.localizedDescription, &invalid.recoverySuggestion})
            for (std::size_t at = 0; (at = text->find(destPath, at)) != std::string::npos;
                 at += source.size())
                text->replace(at, destPath.size(), source);
        if (error) *error = invalid;
        return std::nullopt;
    }
    // The new key is not in privateKeys() until the next refreshCache.
    return keyId;
}

std::optional<std::string> HalvexPrivateKeyContainer::importAtURL(const std::string& fileURL, Error* error) {
    std::string_view rest(fileURL);
    std::string path;
    if (rest.starts_with("file://")) {
        rest.remove_prefix(7);
        // An empty authority or "localhost" names this machine.
        if (rest.starts_with("localhost/")) rest.remove_prefix(9);
        for (std::size_t i = 0; i < rest.size(); ++i) {
            auto hex = [](char c) {
                return c >= '0' && c <= '9'   ? c - '0'
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
            };
            // "%20" decodes to a space; a malformed escape such as "%zz" is kept as written.
            if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
                path.push_back(static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2])));
                i += 2;
            } else {
                path.push_back(rest[i]);
            }
        }
    }
    // Refused: no leading "/", or a "%00" that decoded to NUL.
    if (!path.starts_with("/") || path.find('\0') != std::string::npos) {
        if (error) *error = fileError(EINVAL, curlyQuoted(fileURL) + " is not a file URL.");
        return std::nullopt;
    }
    return importAtPath(path, error);
}

bool HalvexPrivateKeyContainer::validatePrivateKey(HalvexPrivateKeyModel& model, Error* error) {
    // False without setting `error`.
    if (model.key_id().empty()) return false;
    // Both flags are reset so values from an earlier check do not remain.
    model.setEncrypted(false);
    model.setIn_keychain(false);
    auto helper = HalvexAuthHelper::makeWithPrivateKey(model, backend_);
    // The parser calls this only when the key asks for a passphrase: the key is then marked
    // encrypted, and in_keychain is set only when the keychain held a nonempty passphrase.
    PemvinPassphraseHandler handler = [&] {
        model.setEncrypted(true);
        std::string passphrase = helper ? helper->token() : std::string();
        if (!passphrase.empty()) model.setIn_keychain(true);
        return passphrase;
    };
    Error parseError;
    auto parser = HalvexReadPrivateKey(pathForKeyName(model.key_name()), handler, &parseError);
    // An encrypted key counts as valid even when parsing failed, for example with no passphrase
    // stored, so it stays listed.
    bool valid = parser || model.encrypted();
    if (error) *error = valid ? Error() : parseError;
    return valid;
}

std::vector<std::string> HalvexPrivateKeyContainer::regularFilesIn(const std::string& folder,
                                                                   int* folderError) const {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (folderError) *folderError = errno;
        return names;
    }
    int dfd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // fstatat relative to the open folder, without following links, skips links, folders,
        // other special files and entries that vanished.
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    // The sort fixes the order, so of two files with the same bytes the later name replaces the
    // earlier in refreshCache's map: "a" and "b" identical keep "b".
    std::sort(names.begin(), names.end());
    return names;
}

void HalvexPrivateKeyContainer::refreshCache() {
    willChangeValueForKey("privateKeys");
    Keys fresh;
    int folderError = 0;
    std::set<std::string> unreadable;
    for (const std::string& name : regularFilesIn(containerPath_, &folderError)) {
        // The same bounded read as an import: a file far larger than a key is
        // refused by its size, never read in.
        Error error;
        // Links in the store are not followed.
        auto bytes = readKeyFile(pathForKeyName(name), false, &error);
        if (!bytes) {
            // An oversized file is only logged; other failures are collected for the user.
            if (error.code == EFBIG)
                Log::warning("The private key store skips {}: it is larger than {} bytes",
                             pathForKeyName(name), kMaxKeyFileSize);
            else
                unreadable.insert(curlyQuoted(name) + " (" + error.recoverySuggestion + ")");
            continue;
        }
        std::string keyId = sha1Hex(*bytes);
        // The bytes are wiped as soon as they are hashed; validation reads the file again.
        OPENSSL_cleanse(bytes->data(), bytes->size());
        if (keyId.empty()) continue;
        auto model = std::make_shared<HalvexPrivateKeyModel>(keyId, name);
        // Files that are not keys are left out silently.
        if (validatePrivateKey(*model, nullptr)) fresh[keyId] = model;
    }
    {
        // The map is built without the lock and swapped under it, so a reader on another thread
        // gets the whole old map or the whole new one.
        std::lock_guard lock(keysMutex_);
        privateKeys_.swap(fresh);
    }
    didChangeValueForKey("privateKeys");
    // A missing folder (ENOENT) is an empty store, not a failure.
    tellUnreadable(folderError == ENOENT ? 0 : folderError, unreadable);
}

void HalvexPrivateKeyContainer::tellUnreadable(int folderError, const std::set<std::string>& files) {
    // Each failure is told once, not at every refresh; one that went away and
    // comes back is told again. The empty name stands for the folder.
    const bool folderIsNew = folderError != 0 && !toldUnreadable_.count(std::string());
    std::string newFiles;
    for (const std::string& file : files)
        if (!toldUnreadable_.count(file)) newFiles.append(newFiles.empty() ? "" : ", ").append(file);
    // Replaced, not merged: files {A}, then {A,B}, then {}, then {A} tell A, then B, then nothing,
    // then A again.
    toldUnreadable_ = files;
    if (folderError != 0) toldUnreadable_.insert(std::string());
    if (folderIsNew) {
        const std::string reason = std::strerror(folderError);
        Log::warning("The private key store {} could not be read: {}", containerPath_, reason);
        UserNotices::post({"The private keys could not be read",
                           "The folder " + curlyQuoted(containerPath_) + " could not be opened (" + reason +
                               "). It is left as it is; servers that log in with a stored key cannot use it "
                               "until the folder can be read."});
    }
    if (!newFiles.empty()) {
        Log::warning("The private key store {} holds files that could not be read: {}", containerPath_,
                     newFiles);
        UserNotices::post({"Some private keys could not be read",
                           "In " + curlyQuoted(containerPath_) + ": " + newFiles +
                               ". They are left as they are; servers that log in with them cannot use them "
                               "until they can be read."});
    }
}

std::optional<Error> HalvexPrivateKeyContainer::renamePrivateKey(const std::string& currentName,
                                                                 const std::string& newName) {
    // Both names are checked, because either one could carry "/" or ".." out of the store.
    if (!isPlainName(newName)) return badName(newName);
    if (!isPlainName(currentName)) return badName(currentName);
    if (currentName == newName) return std::nullopt;
    std::string from = pathForKeyName(currentName);
    std::string to = pathForKeyName(newName);
    // RENAME_NOREPLACE fails with EEXIST rather than overwrite a taken name.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
    int err = errno;
    // After the link both names exist until the unlink removes the old one.
    if (err == EINVAL || err == ENOSYS) {
        // A file system without no-replace renames: a hard link also
        // refuses to replace.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return std::nullopt;
        }
        err = errno;
    }
    // EEXIST can come from either the rename or the link.
    if (err == EEXIST)
        return Error(HalvexPrivateKeyFileErrorDomain, EEXIST,
                     "A private key named " + curlyQuoted(newName) + " already exists.",
                     "Choose another name.");
    return fileError(err, curlyQuoted(currentName) + " couldn't be renamed.");
}

std::optional<Error> HalvexPrivateKeyContainer::deletePrivateKeyWithId(const std::string& keyId) {
    auto model = privateKeyWithId(keyId);
    if (!model) return std::nullopt;
    // The cache is not updated; the removed key remains in privateKeys() until refreshCache.
    if (!isPlainName(model->key_name())) return badName(model->key_name());
    if (::unlink(pathForKeyName(model->key_name()).c_str()) != 0)
        return fileError(errno, curlyQuoted(model->key_name()) + " couldn't be removed.");
    return std::nullopt;
}

bool HalvexPrivateKeyContainer::removePassphraseFromKeychainForPrivateKeyId(const std::string& keyId) {
    auto model = privateKeyWithId(keyId);
    if (!model) return false;
    // False also when no helper can be made for the model.
    auto helper = HalvexAuthHelper::makeWithPrivateKey(*model, backend_);
    return helper && helper->deleteItem();
}

bool HalvexPrivateKeyContainer::storePassphraseToKeychainForPrivateKeyId(const std::string& keyId,
                                                                         HalvexPrivateKeyWindow& window) {
    auto model = privateKeyWithId(keyId);
    if (!model) return false;
    auto helper = HalvexAuthHelper::makeWithPrivateKey(*model, backend_);
    if (!helper) return false;
    // Starting from the stored passphrase means a key whose passphrase is kept is never asked for
    // again.
    std::string passphrase = helper->token();
    bool cancelled = false;
    PemvinPassphraseHandler handler = [&] {
        // One cancel answers every later question of the same load.
        if (!passphrase.empty() || cancelled) return passphrase;
        HalvexPrivateKeyWindow::PassphraseSheet sheet;
        sheet.message = "Enter the passphrase for private key " + curlyQuoted(model->key_name());
        sheet.informative =
            "The passhrase will be remembered to keychain, Brimble SSH keeps your passphrase secure.";
        sheet.placeholder = "Leave blank for runtime prompt";
        std::string typed;
        // Only the response checked here takes the typed text; any other response counts as a
        // cancel.
        if (window.askPassphrase(sheet, typed) == 1000) {
            passphrase = typed;
            cancelled = false;
        } else {
            cancelled = true;
        }
        return passphrase;
    };
    Error parseError;
    auto parser = HalvexReadPrivateKey(pathForKeyName(model->key_name()), handler, &parseError);
    if (parser) {
        if (!passphrase.empty()) {
            Error writeError;
            if (!helper->setToken(passphrase, &writeError)) {
                // Nothing was stored: say so rather than claim the key is kept.
                model->setEncrypted(true);
                model->setIn_keychain(false);
                window.showError(writeError);
                return false;
            }
        }
        // A parse that succeeded with no passphrase means the key needs none.
        model->setEncrypted(!passphrase.empty());
        model->setIn_keychain(!passphrase.empty());
        return true;
    }
    // The user declined to store a passphrase: the key is kept, marked encrypted and not in the
    // keychain.
    if (cancelled) {
        model->setEncrypted(true);
        model->setIn_keychain(false);
        return true;
    }
    window.showError(parseError);
    return false;
}

void HalvexPrivateKeyContainer::migratePrivateKeyContainer() {
    // A missing or unreadable old folder yields no names, so nothing is migrated.
    for (const std::string& name : regularFilesIn(obsoletedPath_)) {
        std::string path = obsoletedPath_ + "/" + name;
        Error error;
        auto keyId = importAtPath(path, &error);
        // Only a successful import removes the old file; refreshing after each one lets a later
        // identical file fail the duplicate check and be left in place.
        if (keyId && !keyId->empty()) {
            ::unlink(path.c_str());
            refreshCache();
        }
    }
}

void HalvexPrivateKeyContainer::importPrivateKeys(
    HalvexPrivateKeyWindow& window,
    std::function<void(long response, std::vector<std::shared_ptr<HalvexPrivateKeyModel>>)> completion) {
    HalvexPrivateKeyWindow::OpenPanel panel;
    panel.title = "Import Private Key files";
    panel.prompt = "Import";
    panel.message = "Please choose private key (aka identity) files:";
    std::string home = WendleGetUserRealHomePath();
    // The panel opens in the user's ".ssh" folder.
    panel.directory = (home.empty() ? homeFolder() : home) + "/.ssh";
    // `window` is captured by reference and must outlive the panel's callback.
    window.chooseFiles(panel, [this, &window, completion = std::move(completion)](
                                  long response, std::vector<std::string> paths) {
        std::vector<std::shared_ptr<HalvexPrivateKeyModel>> models;
        std::vector<Error> errors;
        // Only the response checked here imports; any other response reaches the completion with
        // no models.
        if (response == 1) {
            std::vector<std::string> ids;
            for (const std::string& path : paths) {
                Error error;
                if (auto id = importAtPath(path, &error))
                    ids.push_back(*id);
                else
                    errors.push_back(error);
            }
            // One refresh after all imports; ids whose models are not in the fresh cache are
            // skipped.
            refreshCache();
            for (const std::string& id : ids)
                if (auto model = privateKeyWithId(id)) models.push_back(model);
        }
        if (completion) completion(response, models);
        // The alerts come after the panel's completion has run.
        for (const Error& error : errors)
            window.showError(error);
    });
}

void HalvexPrivateKeyContainer::importPrivateKeyWithSheetModalForWindow(
    HalvexPrivateKeyWindow& window,
    std::function<void(long response, std::vector<std::shared_ptr<HalvexPrivateKeyModel>>)> completion) {
    // Always the shared store, whatever container the caller has.
    sharedPrivateKeyContainer().importPrivateKeys(window, std::move(completion));
}
