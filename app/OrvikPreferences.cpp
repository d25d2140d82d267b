/*
 * Keeps the application's settings in the user defaults: the stored servers and key mappings, the
 * default font, first-run state, themes and the login command. The two lists are read lazily
 * through cachedList under listMutex_, and each setter goes through storeList, which writes the
 * whole list as one archive, replaces the cache and brackets the change with will/didChange
 * notifications for observers. Font size and family write their default back on the first read
 * that finds none. The fixed-pitch family list comes from the Qt font database and needs a GUI
 * application.
 */
#include "app/OrvikPreferences.h"

#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"
#include "Foundation/Log.h"
#include "Wendle/WendleFunctions.h"
#include "Wendle/WendleStrings.h"
#include "app/OrvikController.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

OrvikPreferences& OrvikPreferences::sharedPreferences() {
    return *sharedPreferencesPointer();
}

std::shared_ptr<OrvikPreferences> OrvikPreferences::sharedPreferencesPointer() {
    // A function-local static: made once, on first call, over the standard user defaults, and kept
    // for the rest of the process.
    static const std::shared_ptr<OrvikPreferences> shared = std::make_shared<OrvikPreferences>();
    return shared;
}

OrvikPreferences::OrvikPreferences() : OrvikPreferences(UserDefaults::standardUserDefaults()) {}

OrvikPreferences::OrvikPreferences(std::shared_ptr<UserDefaults> userDefaults)
    : HalvexPreferences(std::move(userDefaults)), themes_(VyTerminalThemeObject::defaultThemes()) {
    // Archives of the server list name these classes.
    (void)OrvikController::classDescription();
    (void)RellumKeyMapModel::classDescription();
}

template <class T>
std::vector<std::shared_ptr<T>> OrvikPreferences::loadList(const char* key, const char* what) const {
    // An absent key gives an empty list, with nothing put aside and nothing logged.
    auto stored = userDefaults()->objectForKey(key);
    if (!stored) return {};
    Error error;
    std::size_t failures = 0;
    // failures counts elements that did not decode; decoded can still hold the others, so a partly
    // readable list is both put aside and used.
    auto decoded = KeyedUnarchiver::unarchiveDecodableElementsOfClass<T>(*stored, &failures, &error);
    // What does not decode now may with a later version: it is never written over.
    if (!decoded || failures > 0)
        keepUndecodableValueAside(*userDefaults(), key, *stored, error, std::string("Stored ") + what);
    if (!decoded) return {};
    return std::move(*decoded);
}

template <class T>
const std::vector<std::shared_ptr<T>>& OrvikPreferences::cachedList(StoredList<T>& list) const {
    // The cache is an optional, so a list read as empty is cached too and the store is not read
    // again; callers hold listMutex_.
    if (!list.cache) list.cache = loadList<T>(list.key, list.what);
    return *list.cache;
}

template <class T>
void OrvikPreferences::storeList(StoredList<T>& list, std::vector<std::shared_ptr<T>> items,
                                 const char* observedKey) {
    // Null items are dropped before archiving, so neither the store nor the cache holds them.
    std::erase(items, nullptr);
    // The notifications are sent outside the lock: an observer that reads the list again locks the
    // same non-recursive mutex.
    willChangeValueForKey(observedKey);
    {
        std::lock_guard lock(listMutex_);
        // Read first, so that a stored value that does not decode is put aside before it is replaced.
        (void)cachedList(list);
        Error error;
        if (!userDefaults()->setObject(list.key, KeyedArchiver::archivedDataWithArray(items), &error)) {
            Log::warning("Couldn't store the {}: {}", list.what, error.localizedDescription);
            userDefaults()->noticeUnsaved(list.what, error);
        }
        // The cache takes the new list even when the write failed, so this process sees the change
        // while the unsaved notice is raised.
        list.cache = std::move(items);
    }
    didChangeValueForKey(observedKey);
}

std::vector<std::shared_ptr<OrvikController>> OrvikPreferences::shellProfiles() const {
    std::lock_guard lock(listMutex_);
    // Returns a copy of the vector; its elements are the same objects the cache holds.
    return cachedList(profiles_);
}

void OrvikPreferences::setShellProfiles(std::vector<std::shared_ptr<OrvikController>> profiles) {
    storeList(profiles_, std::move(profiles), "shellProfiles");
}

std::shared_ptr<OrvikController> OrvikPreferences::shellControllerWithUID(const std::string& uid) const {
    std::shared_ptr<OrvikController> found;
    // Every match overwrites found, so the last server with the uid wins.
    for (auto& profile : shellProfiles())
        if (profile->uid == uid) found = profile;
    return found;
}

std::vector<std::shared_ptr<RellumKeyMapModel>> OrvikPreferences::keyMappings() const {
    std::lock_guard lock(listMutex_);
    return cachedList(keyMappings_);
}

void OrvikPreferences::setKeyMappings(std::vector<std::shared_ptr<RellumKeyMapModel>> mappings) {
    storeList(keyMappings_, std::move(mappings), "keyMappings");
}

double OrvikPreferences::defaultFontSize() const {
    auto stored = userDefaults()->objectForKey(DefaultTextSizeKey);
    // A missing or non-numeric value is replaced in the store by the default.
    if (!stored || !stored->is_number()) {
        userDefaults()->setDouble(DefaultTextSizeKey, DefaultTextSize);
        return DefaultTextSize;
    }
    // Kept at single precision, as the value was always read; a size no menu
    // offers (one a page could not be drawn at) is bounded.
    const auto size = static_cast<double>(static_cast<float>(stored->get<double>()));
    // Worked example: a stored 40 reads as 28 and a stored 5 as 10; setDefaultFontSize stores
    // sizes unclamped.
    return std::clamp(size, MinimumTextSize, MaximumTextSize);
}

void OrvikPreferences::setDefaultFontSize(double size) {
    if (Error error; !userDefaults()->setDouble(DefaultTextSizeKey, size, &error))
        userDefaults()->noticeUnsaved("font settings", error);
}

std::string OrvikPreferences::defaultFontFamily() const {
    // Any stored string is returned as it is, even one naming no installed family.
    if (auto stored = userDefaults()->stringForKey(DefaultFontNameKey)) return *stored;
    userDefaults()->setString(DefaultFontNameKey, DefaultFontName);
    return DefaultFontName;
}

void OrvikPreferences::setDefaultFontFamily(const std::string& family) {
    if (Error error; !userDefaults()->setString(DefaultFontNameKey, family, &error))
        userDefaults()->noticeUnsaved("font settings", error);
}

const std::vector<std::string>& OrvikPreferences::builtinFontNames() {
    // Computed on first call only; if there is no GUI application yet, the empty result stays for
    // the whole process.
    static const std::vector<std::string> names = fixedPitchFamilies();
    return names;
}

namespace {

// A family that several foundries make is listed, and resolved, once per
// foundry as "Family [foundry]": the family's own name without the tag.
QString withoutFoundry(const QString& family) {
    const qsizetype tag = family.lastIndexOf(QStringLiteral(" ["));
    // Worked example: "Courier [Adobe]" becomes "Courier"; a name that starts with " [" or lacks
    // the closing bracket is returned unchanged.
    return tag > 0 && family.endsWith(QLatin1Char(']')) ? family.left(tag) : family;
}

} // namespace

std::vector<std::string> OrvikPreferences::fixedPitchFamilies() {
    std::vector<std::string> out;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return out;
    const int systemSize = QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSize();
    for (const QString& listed : QFontDatabase::families()) {
        if (!QFontDatabase::isFixedPitch(listed)) continue;
        const QString family = withoutFoundry(listed);
        // Only a family that really gives a font of its own counts.
        QFontInfo info(QFont(family, systemSize > 0 ? systemSize : 12));
        // QFontInfo reports the family actually chosen, so a family that Qt replaces with another
        // is skipped.
        if (withoutFoundry(info.family()).compare(family, Qt::CaseInsensitive) != 0) continue;
        std::string name = family.toStdString();
        // Foundry variants collapse to one name, which is added only once.
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    });
    return out;
}

std::shared_ptr<VyTerminalThemeObject> OrvikPreferences::themeWithName(const std::string& name) const {
    return VyTerminalThemeObject::themeNamed(themes_, name);
}

std::vector<std::shared_ptr<VyTerminalThemeMenuItemObject>> OrvikPreferences::newThemeMenuItems() {
    std::vector<std::shared_ptr<VyTerminalThemeMenuItemObject>> items;
    // Static, so it reads the shared instance's themes, not those of any other instance.
    for (const auto& theme : sharedPreferences().preDefineThemesArray())
        items.push_back(VyTerminalThemeMenuItemObject::themeMenuItemObjectWithName(theme->themeName()));
    return items;
}

bool OrvikPreferences::isApplicationExecutedEver() const {
    // Only the first call on a store returns false; it also records the run.
    if (userDefaults()->boolForKey(ApplicationExecutedEverKey)) return true;
    userDefaults()->setBool(ApplicationExecutedEverKey, true);
    return false;
}

std::shared_ptr<VyTerminalThemeObject> OrvikPreferences::defaultTheme() const {
    return themes_.empty() ? nullptr : themes_.front();
}

std::vector<std::shared_ptr<OrvikController>> OrvikPreferences::preDefineShellProfiles() const {
    std::vector<std::shared_ptr<OrvikController>> profiles;
    for (const auto& theme : themes_) {
        // Each controller starts with the default terminal profile, whose name and theme are then
        // set to the theme's name.
        auto controller = std::make_shared<OrvikController>();
        auto profile = controller->profile();
        profile->setProfile_name(theme->themeName());
        profile->setTheme_name(theme->themeName());
        profiles.push_back(std::move(controller));
    }
    return profiles;
}

std::string OrvikPreferences::initialPWD() const {
    return WendleGetUserRealHomePath();
}

namespace {
std::string loginName() {
    // When getpwuid finds no entry, the login name is empty.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
    return {};
}
} // namespace

std::vector<std::string> OrvikPreferences::loginArgs() const {
    // Worked example: for user ann this builds -fp "ann" (the name quoted) and then splits the
    // line with componentsInShellCommand.
    std::string args = std::string("-fp \"").append(loginName()).append("\"");
    if (auto command = startupCommand(); command && !command->empty()) args.append(" ").append(*command);
    return componentsInShellCommand(args);
}

std::map<std::string, std::string> OrvikPreferences::defaultEnv() const {
    // A host program must never take Orvik for another terminal program.
    return {{"PWD", initialPWD()}, {"TERM_PROGRAM", "Orvik"}, {"TERM", "xterm"}};
}
