// The test host: its matcher, its smart-group file (an unreadable one is kept
// aside, never overwritten) and the sidebar working over them.
#include "Halvex/Views/VyHighlightedTableCellView.h"
#include "Halvex/Views/VyMenu.h"
#include "Halvex/Views/VySidebarTableModel.h"
#include "Halvex/Views/VySmartGroupEditingPanelController.h"
#include "Halvex/Views/VySmartSearchField.h"
#include "SidebarHost.h"
#include "Wendle/Views/WendleFilePanel.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Reduces each HostEntry variant to its name, so results can be compared as plain string lists.
QStringList names(const QVariantList& entries) {
    QStringList out;
    for (const QVariant& v : entries)
        out.append(v.value<HostEntry>().name);
    return out;
}

// Gives an empty array when the file cannot be opened, so a missing file compares as empty.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT here only returns from this helper, so a calling test keeps running even if the open
// fails.
void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

TEST(SidebarHostMatcher, EveryWordSomewhereInTheEntryWithoutRegardToCase) {
    const QVariantList all = SidebarHost::sampleEntries();
    EXPECT_EQ(names(hostMatchingEntries(all, "DB")), QStringList({"db-primary", "db-replica", "db-test"}));
    EXPECT_EQ(names(hostMatchingEntries(all, "db  PROD")), QStringList({"db-primary", "db-replica"}));
    EXPECT_EQ(names(hostMatchingEntries(all, "postgres 10.0.1.6")), QStringList({"db-replica"}));
    EXPECT_TRUE(hostMatchingEntries(all, "db staging").isEmpty());
    EXPECT_EQ(hostMatchingEntries(all, ""), all);
    EXPECT_EQ(hostMatchingEntries(all, "   "), all);
}

// XDG_DATA_HOME is used only when it holds an absolute path. A relative value falls back to
// .local/share under the home directory.
TEST(SidebarHostFile, LivesInTheUsersDataFolder) {
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/data-home");
    EXPECT_EQ(HostSmartGroupFile::defaultPath(), "/tmp/data-home/orvik-sidebar-host/smart-groups.json");
    qputenv("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(HostSmartGroupFile::defaultPath(),
              QDir::homePath() + "/.local/share/orvik-sidebar-host/smart-groups.json");
    qputenv("XDG_DATA_HOME", saved);
}

// The path sits in a "sub" folder that does not exist yet, so a successful save shows that save
// creates the folder. Loading before any save gives an empty list.
TEST(SidebarHostFile, SavesNamesAndSearchTextsButNoCounts) {
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/smart-groups.json");
    HostSmartGroupFile file(path);
    EXPECT_TRUE(file.load().isEmpty()); // no file yet
    const VySmartGroupList groups{
        {{kSmartGroupName, "Prod"}, {kSmartGroupSearchText, "prod"}, {kSmartGroupHitCount, 4}},
        {{kSmartGroupName, "Ünïcode"}, {kSmartGroupSearchText, "db test"}}};
    ASSERT_TRUE(file.save(groups));
    const VySmartGroupList loaded = HostSmartGroupFile(path).load();
    ASSERT_EQ(loaded.size(), 2);
    // The hit count of 4 given to Prod is not stored, so the loaded group has only its name and
    // search text.
    EXPECT_EQ(loaded[0], VySmartGroup({{kSmartGroupName, "Prod"}, {kSmartGroupSearchText, "prod"}}));
    EXPECT_EQ(vySmartGroupName(loaded[1]), "Ünïcode");
    EXPECT_EQ(vySmartGroupSearchText(loaded[1]), "db test");
}

// The cases are broken JSON, an object instead of an array, a group with no search text, a name
// that is not a string, and an element that is not an object. For each one, load returns empty,
// the original path is gone and the kept-aside copy holds the exact bytes.
TEST(SidebarHostFile, AnUnreadableFileIsKeptAsideAndNeverOverwritten) {
    const QByteArray unreadable[] = {"{not json", "{\"smartGroupName\":\"x\"}",
                                     "[{\"smartGroupName\":\"x\"}]",
                                     "[{\"smartGroupName\":1,\"smartGroupSearchText\":\"y\"}]", "[3]"};
    for (const QByteArray& bytes : unreadable) {
        // Each case gets its own directory, so no file from a previous case is present.
        QTemporaryDir dir;
        const QString path = dir.filePath("smart-groups.json");
        write(path, bytes);
        HostSmartGroupFile file(path);
        EXPECT_TRUE(file.load().isEmpty()) << bytes.constData();
        ASSERT_FALSE(file.keptAsidePath().isEmpty()) << bytes.constData();
        EXPECT_EQ(readAll(file.keptAsidePath()), bytes);
        EXPECT_FALSE(QFile::exists(path));
        // The next save starts a new file; the old one stays as it was.
        ASSERT_TRUE(file.save({{{kSmartGroupName, "A"}, {kSmartGroupSearchText, "a"}}}));
        EXPECT_EQ(HostSmartGroupFile(path).load().size(), 1);
        EXPECT_EQ(readAll(file.keptAsidePath()), bytes);
    }
}

// A file holding the one group Databases (search text "db") is written before the host is built,
// so the host loads it at construction, and the host window is shown.
class SidebarHostWithSidebar : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("smart-groups.json");
        write(path,
              HostSmartGroupFile::encode({{{kSmartGroupName, "Databases"}, {kSmartGroupSearchText, "db"}}}));
        host = std::make_unique<SidebarHost>(SidebarHost::sampleEntries(), path);
        host->window()->show();
    }
    // Members are destroyed in reverse order, so the host goes away before the temporary directory
    // is removed.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<SidebarHost> host;
};

TEST_F(SidebarHostWithSidebar, SearchesThroughTheMatcherAndCountsHitsForTheMenu) {
    VySSHSidebarViewController& sidebar = host->sidebar();
    QTest::keyClicks(sidebar.searchField(), "PROD");
    EXPECT_EQ(names(sidebar.displayingItems()), QStringList({"web-1", "web-2", "db-primary", "db-replica"}));
    EXPECT_EQ(sidebar.searchingResultTextField()->text(), "4 tunnels found");
    const VySmartGroupList groups = sidebar.allSmartGroups();
    ASSERT_EQ(groups.size(), 1);
    // The count is 3 because "db" matches db-primary, db-replica and db-test among all entries.
    // The current PROD results would give only two.
    EXPECT_EQ(vySmartGroupHitCount(groups[0]), 3u);
    // The row binds to the entry's properties.
    VyHighlightedTableCellView* row = sidebar.tableView()->drawnCellViewAtRow(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->nameTextField()->text(), "web-1");
    EXPECT_EQ(row->messageTextField()->text(), "deploy@10.0.0.11:22");
    EXPECT_EQ(row->descriptionTextField()->text(), "prod");
}

// Counts are filled in memory by allSmartGroups first. Adding a group then writes the file right
// away, and the file must still contain no hit count key.
TEST_F(SidebarHostWithSidebar, SavedGroupsReachTheFileWithoutCounts) {
    VySSHSidebarViewController& sidebar = host->sidebar();
    sidebar.allSmartGroups(); // fetched with counts
    sidebar.addSmartGroup({{kSmartGroupName, "Web"}, {kSmartGroupSearchText, "web"}});
    const auto stored = HostSmartGroupFile::decode(readAll(path));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 2);
    EXPECT_EQ(vySmartGroupName((*stored)[1]), "Web");
    EXPECT_FALSE(readAll(path).contains("smartGroupHitCount"));
}

// "Also databases" is skipped because its search text "DB" matches the existing "db" when case is
// ignored, while Edge is added after Databases. A file that cannot be decoded makes the import
// return false and leaves both groups in place.
TEST_F(SidebarHostWithSidebar, ImportAddsOnlyNewSearchesAndRefusesOtherFiles) {
    const QString other = dir.filePath("other.json");
    write(other,
          HostSmartGroupFile::encode({{{kSmartGroupName, "Also databases"}, {kSmartGroupSearchText, "DB"}},
                                      {{kSmartGroupName, "Edge"}, {kSmartGroupSearchText, "edge"}}}));
    ASSERT_TRUE(host->importSmartGroupsFromFile(other));
    const VySmartGroupList groups = host->sidebar().allSmartGroups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(vySmartGroupName(groups[0]), "Databases");
    EXPECT_EQ(vySmartGroupName(groups[1]), "Edge");

    write(other, "not groups");
    EXPECT_FALSE(host->importSmartGroupsFromFile(other));
    EXPECT_EQ(host->sidebar().allSmartGroups().size(), 2);

    const QString exported = dir.filePath("exported.json");
    ASSERT_TRUE(host->exportSmartGroupsToFile(exported));
    EXPECT_EQ(HostSmartGroupFile::decode(readAll(exported))->size(), 2);
}

// Pressing Return commits the edit of row 1. The host's entry takes the new name while its message
// stays the same.
TEST_F(SidebarHostWithSidebar, AnEditedNameIsTakenOverByTheHost) {
    VySidebarTableView* table = host->sidebar().tableView();
    table->edit(table->rowsModel()->index(1));
    VyHighlightedTableCellView* cell = table->cellViewAtRow(1);
    ASSERT_NE(cell, nullptr);
    QTest::keyClicks(cell->nameTextField(), "web-2b");
    QTest::keyClick(cell->nameTextField(), Qt::Key_Return);
    EXPECT_EQ(host->entries()[1].value<HostEntry>().name, "web-2b");
    EXPECT_EQ(host->entries()[1].value<HostEntry>().message, "deploy@10.0.0.12:22");
}

// Groups imported from a file are still in the host's file after the next
// group is saved from the results toolbar.
TEST_F(SidebarHostWithSidebar, ImportedGroupsSurviveTheNextSaveFromTheToolbar) {
    const QString other = dir.filePath("other.json");
    write(other,
          HostSmartGroupFile::encode({{{kSmartGroupName, "Bastion"}, {kSmartGroupSearchText, "bastion"}},
                                      {{kSmartGroupName, "Edge"}, {kSmartGroupSearchText, "edge"}},
                                      {{kSmartGroupName, "Tools"}, {kSmartGroupSearchText, "tools"}}}));
    // The scripted runner stands in for file panels while installed is in scope. The queued answer
    // makes the import item's open panel return the other file, and openPanels confirms exactly
    // one panel was asked.
    auto panels = std::make_shared<WendleScriptedFilePanelRunner>();
    WendleScopedFilePanelRunner installed(panels);
    panels->answer({WendleFilePanelResult::OK, {other}});

    VySSHSidebarViewController& sidebar = host->sidebar();
    VySmartSearchField* field = sidebar.searchField();
    field->popUpSearchMenu();
    VyMenu* menu = sidebar.searchFieldController()->searchMenu();
    ASSERT_NE(menu, nullptr);
    QAction* import = nullptr;
    // The import item is found by its object name, not by its position or title.
    for (QAction* a : menu->actions())
        if (a->objectName() == "importSmartGroupsItem") import = a;
    ASSERT_NE(import, nullptr);
    menu->hide();
    import->trigger();
    ASSERT_EQ(panels->openPanels().size(), 1u);

    // Typing "cache" and clicking the save button opens the editing sheet. Return in its name
    // field accepts the sheet, and the group is saved under the name "cache" and the sheet closes.
    QTest::keyClicks(field, "cache");
    sidebar.saveNEditButton()->click();
    VySmartGroupEditingPanelController* sheet = sidebar.smartGroupEditingPanel();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet->nameTextField(), Qt::Key_Return);
    EXPECT_EQ(sidebar.smartGroupEditingPanel(), nullptr);

    const auto stored = HostSmartGroupFile::decode(readAll(path));
    ASSERT_TRUE(stored.has_value());
    QStringList names;
    for (const VySmartGroup& group : *stored)
        names.append(vySmartGroupName(group));
    // The file keeps the original group first, then the three imported groups in file order, then
    // the newly saved one.
    EXPECT_EQ(names, QStringList({"Databases", "Bastion", "Edge", "Tools", "cache"}));
}

} // namespace
