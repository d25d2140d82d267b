// The search side: the results toolbar, the search field's actions (Return
// with empty text, the cancel order), the smart-group sheet, and the search
// menu's rebuild and recent searches.
#include "Halvex/Views/VyLayoutConstraint.h"
#include "Halvex/Views/VySSHSidebarViewController.h"
#include "Halvex/Views/VySmartGroupEditingPanelController.h"
#include "Halvex/Views/VySmartGroupItemView.h"
#include "Halvex/Views/VySmartSearchField.h"
#include "Halvex/Views/VySmartSearchFieldController.h"
#include "SidebarTestSupport.h"
#include "Wendle/Views/WendlePopover.h"
#include "Wendle/Views/tests/DialogTestSupport.h"

#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidgetAction>
#include <gtest/gtest.h>

#include <memory>

using namespace sidebar_test;

namespace {

// Tests drive the sidebar controller's search through a shown window. Typing into its search field
// filters the recording host's entries, rewrites the result line and the Save/Edit button, and
// slides the results toolbar and smart-group icon through animated layout constraints. Most checks
// read a constraint's target rather than its current value, so they hold while a slide is still
// running. Smart groups live in the host's list: the sidebar reads it when the menu opens or a
// search runs, and the editing sheet's save, cancel and delete write back into it. Separate tests
// run the field controller and the editing sheet alone, and the menu tests open the search menu,
// hide it, then inspect the items it rebuilt.
class SmartSearch : public testing::Test {
protected:
    void SetUp() override {
        // The names are chosen so each search word has a known count: "db" matches one entry,
        // while "prod", "test" and "web" each match two.
        host.content = entries({"web-1 prod", "db-1 prod", "web-2 test", "cache test"});
        sidebar = std::make_unique<VySSHSidebarViewController>(&host);
        window.resize(320, 500);
        sidebar->view()->setParent(&window);
        sidebar->view()->resize(320, 500);
        window.show();
    }
    void TearDown() override {
        // A test may leave a sheet open; cancelling it here closes its window before the fixture's
        // members are destroyed.
        if (auto* panel = sidebar->smartGroupEditingPanel(); panel && panel->window()->isVisible())
            panel->cancel();
    }
    // Types into the field as a user would.
    void type(const QString& text) {
        // Selecting all and erasing with a key clears earlier text as typing, because a
        // programmatic setText is not reported as a change.
        VySmartSearchField* field = sidebar->searchField();
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    QString resultLine() const { return sidebar->searchingResultTextField()->text(); }
    QString buttonTitle() const { return sidebar->saveNEditButton()->text(); }
    // Zero is the toolbar's shown position; because the target is read, this is true as soon as
    // the slide starts.
    bool toolbarShown() const { return sidebar->topSpaceOfSmartGroupToolbar()->targetConstant() == 0; }
    bool iconShown() const {
        // Both leading constraints must be at their shown targets, so a state with only one moved
        // counts as neither shown nor hidden.
        return sidebar->leadingSpaceOfSmartGroupIcon()->targetConstant() == 11.0 &&
               sidebar->leadingSpaceOfSearchingResult()->targetConstant() == 10.0;
    }
    bool iconHidden() const {
        return sidebar->leadingSpaceOfSmartGroupIcon()->targetConstant() == -27.0 &&
               sidebar->leadingSpaceOfSearchingResult()->targetConstant() == 25.0;
    }
    void finishAnimations() {
        // Jumps each constraint to its target, so later checks of constant() or of positions see
        // the finished layout.
        sidebar->topSpaceOfSmartGroupToolbar()->finishAnimation();
        sidebar->leadingSpaceOfSmartGroupIcon()->finishAnimation();
        sidebar->leadingSpaceOfSearchingResult()->finishAnimation();
    }

    QWidget window;
    // Declared before the sidebar, which is given its address, so by reverse destruction order the
    // host outlives the sidebar.
    RecordingDelegate host;
    std::unique_ptr<VySSHSidebarViewController> sidebar;
};

// The results toolbar ---------------------------------------------------------

TEST_F(SmartSearch, TheToolbarStartsHiddenAboveTheTable) {
    // Minus the toolbar's own height places it fully above the table.
    EXPECT_EQ(sidebar->topSpaceOfSmartGroupToolbar()->constant(),
              -sidebar->smartGroupToolbarView()->height());
    EXPECT_TRUE(iconHidden());
    EXPECT_EQ(sidebar->smartGroupToolbarView()->objectName(), "smartGroupToolbarView");
}

TEST_F(SmartSearch, TypingCountsTheMatchesOrNamesTheSmartGroup) {
    // "db" matches only "db-1 prod", giving the singular "tunnel" and a Save button because no
    // group has that search.
    type("db");
    EXPECT_EQ(names(sidebar->displayingItems()), QStringList({"db-1 prod"}));
    EXPECT_EQ(resultLine(), "1 tunnel found");
    EXPECT_EQ(buttonTitle(), "Save");
    EXPECT_TRUE(toolbarShown());
    EXPECT_TRUE(iconHidden());

    // "prod" matches two entries, so the count switches to the plural form.
    type("prod");
    EXPECT_EQ(resultLine(), "2 tunnels found");
    type("nothing");
    EXPECT_EQ(resultLine(), "Sorry, no tunnel matched.");
    EXPECT_EQ(sidebar->displayingItemsCount(), 0);

    // A group whose search text is the same but for case.
    sidebar->addSmartGroup(group("Databases", "DB"));
    type("db");
    EXPECT_EQ(resultLine(), "Databases");
    EXPECT_EQ(buttonTitle(), "Edit");
    EXPECT_TRUE(iconShown());
    // The host's filter receives the text as typed, not the group's stored "DB".
    EXPECT_FALSE(host.filterTexts.empty());
    EXPECT_EQ(host.filterTexts.back(), "db");
}

TEST_F(SmartSearch, AShownToolbarAnimatesTheIconAHiddenOneSetsItAtOnce) {
    sidebar->addSmartGroup(group("Databases", "db"));
    // The toolbar was hidden, so the icon's constraint is already at 11 with no animation while
    // the toolbar itself slides.
    type("db"); // hidden before: the icon is placed at once, the toolbar slides in
    EXPECT_FALSE(sidebar->leadingSpaceOfSmartGroupIcon()->isAnimating());
    EXPECT_EQ(sidebar->leadingSpaceOfSmartGroupIcon()->constant(), 11.0);
    EXPECT_TRUE(sidebar->topSpaceOfSmartGroupToolbar()->isAnimating());
    finishAnimations();
    EXPECT_EQ(sidebar->topSpaceOfSmartGroupToolbar()->constant(), 0);

    // The toolbar is now shown and "web" names no group, so the icon's move out is animated
    // instead.
    type("web"); // shown: the icon slides out
    EXPECT_TRUE(sidebar->leadingSpaceOfSmartGroupIcon()->isAnimating());
    EXPECT_TRUE(iconHidden());
    EXPECT_EQ(buttonTitle(), "Save");
    finishAnimations();
    // The result text sits right of where the icon is.
    EXPECT_GE(sidebar->searchingResultTextField()->x(),
              sidebar->smartGroupIconImageView()->x() + sidebar->smartGroupIconImageView()->width());
}

TEST_F(SmartSearch, TextWithoutWordsHidesTheToolbar) {
    // Finishing the slide first makes the shown state real before the blanks are typed.
    type("web");
    finishAnimations();
    ASSERT_TRUE(toolbarShown());
    // Three spaces contain no words, so the toolbar's target goes back to minus its height.
    type("   ");
    EXPECT_EQ(sidebar->topSpaceOfSmartGroupToolbar()->targetConstant(),
              -sidebar->smartGroupToolbarView()->height());
    // The blanks were still searched: the host decides what they match.
    EXPECT_EQ(host.filterTexts.back(), "   ");
}

TEST_F(SmartSearch, TheCancelButtonShowsEveryEntryAndHidesTheToolbar) {
    // "web" matches "web-1 prod" and "web-2 test".
    type("web");
    finishAnimations();
    ASSERT_EQ(sidebar->displayingItemsCount(), 2);
    ASSERT_TRUE(sidebar->searchField()->cancelButton()->isVisible());
    // Triggering the button rather than erasing text checks its own path: empty field, every entry
    // in table order, toolbar and button hidden.
    sidebar->searchField()->cancelButton()->trigger();
    EXPECT_TRUE(sidebar->searchField()->text().isEmpty());
    EXPECT_EQ(tableRows(*sidebar), names(host.content));
    EXPECT_FALSE(toolbarShown());
    EXPECT_FALSE(sidebar->searchField()->cancelButton()->isVisible());
}

// The search field's actions ---------------------------------------------------

class RecordingFieldDelegate : public VySmartSearchFieldControllerDelegate {
public:
    // Each delegate call is recorded as text, so a test can compare the whole order of calls with
    // one list.
    QStringList calls;
    VySmartSearchField* field = nullptr;
    VySmartGroupList groups;
    void actionSearch(const QString& text) override { calls.append("search:" + text); }
    void actionSearchFieldDidChange(const QString& text) override { calls.append("change:" + text); }
    // The field's text is captured at the moment of the call, which shows whether the field was
    // emptied before the delegate heard.
    void actionCancelButtonClicked(QObject*) override {
        calls.append("cancel, field '" + field->text() + "'");
    }
    VySmartGroupList actionUpdateSmartGroups() override { return groups; }
    void actionNewSmartGroups() override { calls.append("new"); }
    void actionImportSmartGroups() override { calls.append("import"); }
    void actionExportSmartGroups() override { calls.append("export"); }
};

TEST(SmartSearchField, ReturnWithEmptyTextSearchesNothingButTypingReportsEveryChange) {
    VySmartSearchField field;
    VySmartSearchFieldController controller(&field);
    RecordingFieldDelegate delegate;
    delegate.field = &field;
    controller.setDelegate(&delegate);

    // Return on an empty field neither searches nor reports a change.
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_TRUE(delegate.calls.isEmpty());
    // Typing "a" then erasing it reports both changes, "change:a" and "change:"; the Return that
    // follows, on empty text again, adds no search and no recent search.
    QTest::keyClick(&field, Qt::Key_A);
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(delegate.calls, QStringList({"change:a", "change:"}));
    EXPECT_TRUE(field.cell()->recentSearches().isEmpty());

    // Typing "db" also reports "change:d" and "change:db", so only the last call, the Return's
    // search, is checked.
    QTest::keyClicks(&field, "db");
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(delegate.calls.last(), "search:db");
    // A programmatic change is no typing.
    field.setText("web");
    EXPECT_EQ(delegate.calls.last(), "search:db");
}

TEST(SmartSearchField, TheCancelButtonEmptiesTheFieldBeforeTheDelegateHears) {
    VySmartSearchField field;
    VySmartSearchFieldController controller(&field);
    RecordingFieldDelegate delegate;
    delegate.field = &field;
    controller.setDelegate(&delegate);
    QTest::keyClicks(&field, "web");
    delegate.calls.clear();
    // The only recorded call has an empty field, so the text is cleared before
    // actionCancelButtonClicked runs.
    field.cancelButton()->trigger();
    EXPECT_EQ(delegate.calls, QStringList({"cancel, field ''"}));
}

// No delegate is set, so typing, Return and a triggered search must complete without one.
TEST(SmartSearchField, WithoutADelegateNothingHappensAndTheMenuHasNoGroups) {
    VySmartSearchField field;
    VySmartSearchFieldController controller(&field);
    QTest::keyClicks(&field, "web");
    QTest::keyClick(&field, Qt::Key_Return);
    // This still sets the field's text even though no delegate hears the search.
    controller.updateSearchFieldNTrigerSearch("db");
    EXPECT_EQ(field.text(), "db");
    // With no delegate the controller supplies an empty group list, so the menu gets no group
    // items.
    EXPECT_TRUE(controller.actionUpdateSmartGroups().isEmpty());
}

// The smart-group sheet ----------------------------------------------------------

class KeywordsRecorder : public VySmartGroupEditingPanelControllerDelegate {
public:
    QStringList keywords;
    void actionKeywordsDidChange(const QString& text) override { keywords.append(text); }
};

TEST(SmartGroupSheet, SaveIsEnabledOnlyWhileNameAndKeywordsHaveWords) {
    // False for the third argument opens the sheet in adding mode, in which the delete button is
    // hidden.
    VySmartGroupEditingPanelController panel("New Smart Group", "", false);
    KeywordsRecorder recorder;
    panel.setDelegate(&recorder);
    // The window is built on this first call, which reports the empty keywords to the delegate
    // once.
    panel.window();
    EXPECT_EQ(recorder.keywords, QStringList({""})); // once when the window loads
    EXPECT_FALSE(panel.saveButton()->isEnabled());
    EXPECT_FALSE(panel.deleteButton()->isVisibleTo(panel.window()));

    // Typed keywords with words, plus the non-empty name, enable Save, and each keystroke reaches
    // the delegate.
    QTest::keyClicks(panel.keywordsTextField(), "prod web");
    EXPECT_TRUE(panel.saveButton()->isEnabled());
    EXPECT_EQ(panel.keywords(), "prod web");
    EXPECT_EQ(recorder.keywords.last(), "prod web");

    // A name of blanks disables Save, but the name is still returned unchanged, spaces included.
    panel.nameTextField()->setText("   ");
    EXPECT_FALSE(panel.saveButton()->isEnabled());
    EXPECT_EQ(panel.smartGroupName(), "   ");
    panel.setSmartGroupName("Prod");
    EXPECT_EQ(panel.nameTextField()->text(), "Prod");
    EXPECT_TRUE(panel.saveButton()->isEnabled());
    // setKeywords is reported to the delegate like typing, and a single blank disables Save again.
    panel.setKeywords(" ");
    EXPECT_FALSE(panel.saveButton()->isEnabled());
    EXPECT_EQ(recorder.keywords.last(), " ");
}

TEST(SmartGroupSheet, EndsWithZeroForSaveOneForCancelAndEscapeTwoForDelete) {
    QWidget parent;
    parent.show();
    // Each run builds a fresh sheet in editing mode, so the delete button is shown, and returns
    // the code passed to the sheet's completion handler, or -1 if it never ran.
    auto run = [&](std::function<void(VySmartGroupEditingPanelController&)> end) {
        VySmartGroupEditingPanelController panel("Prod", "prod", true);
        int code = -1;
        panel.beginSheet(&parent, [&](int c) { code = c; });
        EXPECT_TRUE(panel.window()->isVisible());
        EXPECT_TRUE(panel.deleteButton()->isVisible());
        end(panel);
        EXPECT_FALSE(panel.window()->isVisible());
        return code;
    };
    // Save ends with 0; the cancel button, Escape and closing the window end with 1; delete ends
    // with 2. Every path hides the window.
    EXPECT_EQ(run([](auto& p) { p.saveButton()->click(); }), 0);
    EXPECT_EQ(run([](VySmartGroupEditingPanelController& p) {
                  p.window()->findChild<QPushButton*>("cancelButton")->click();
              }),
              1);
    EXPECT_EQ(run([](auto& p) { QTest::keyClick(p.window(), Qt::Key_Escape); }), 1);
    EXPECT_EQ(run([](auto& p) { p.window()->close(); }), 1);
    EXPECT_EQ(run([](auto& p) { p.deleteButton()->click(); }), 2);
}

TEST(SmartGroupSheet, TheHelpButtonShowsItsTextBesideIt) {
    VySmartGroupEditingPanelController panel("Prod", "prod", false);
    // The help button is looked up by object name, and its alternateTitle property is expected to
    // hold the popover's text.
    auto* help = panel.window()->findChild<QPushButton*>("helpButton");
    ASSERT_NE(help, nullptr);
    // At the screen's left edge, so the popover has room on the right.
    panel.window()->move(0, 0);
    panel.window()->show();
    panel.showHelpPopover(help);
    ASSERT_TRUE(panel.helpPopover()->isVisible());
    EXPECT_EQ(panel.helpPopover()->shownEdge(), WendlePopover::Edge::right);
    auto* content = qobject_cast<VyPopoverHelperViewController*>(panel.helpPopover()->contentWidget());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->helpText(), help->property("alternateTitle").toString());
    EXPECT_FALSE(content->helpText().isEmpty());
    panel.helpPopover()->hide();
}

TEST_F(SmartSearch, SavingTheAddingSheetAppendsAGroupWithoutACount) {
    // The typed text becomes both the suggested name and the keywords of the adding sheet.
    type("prod web");
    sidebar->saveNEditButtonClicked();
    VySmartGroupEditingPanelController* panel = sidebar->smartGroupEditingPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isEditingMode());
    EXPECT_EQ(panel->smartGroupName(), "prod web");
    EXPECT_EQ(panel->keywords(), "prod web");
    panel->setSmartGroupName("Prod");
    // Saving appends one group to the host's list with a single save call, and the group has no
    // hit count key.
    panel->save();
    ASSERT_EQ(host.savedGroups.size(), 1u);
    ASSERT_EQ(host.groups.size(), 1);
    EXPECT_EQ(host.groups[0], group("Prod", "prod web"));
    EXPECT_FALSE(host.groups[0].contains(kSmartGroupHitCount));
    // The search now names the new group, so the line shows its name and the button turns to Edit,
    // and the sheet is released.
    EXPECT_EQ(resultLine(), "Prod");
    EXPECT_EQ(buttonTitle(), "Edit");
    EXPECT_EQ(sidebar->smartGroupEditingPanel(), nullptr);
}

TEST_F(SmartSearch, AnAddingSheetWithoutSearchWordsStartsNamedNewSmartGroup) {
    // With an empty search the sheet opens named "New Smart Group" with no keywords, so Save
    // starts disabled.
    sidebar->actionNewSmartGroups();
    VySmartGroupEditingPanelController* panel = sidebar->smartGroupEditingPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->smartGroupName(), "New Smart Group");
    EXPECT_EQ(panel->keywords(), "");
    EXPECT_FALSE(panel->saveButton()->isEnabled());
    // One sheet at a time.
    sidebar->actionNewSmartGroups();
    EXPECT_EQ(sidebar->smartGroupEditingPanel(), panel);
    // Typing keywords searches live.
    QTest::keyClicks(panel->keywordsTextField(), "test");
    EXPECT_EQ(sidebar->searchField()->text(), "test");
    EXPECT_EQ(names(sidebar->displayingItems()), QStringList({"web-2 test", "cache test"}));
    // Cancelling saves nothing and releases the sheet.
    panel->cancel();
    EXPECT_TRUE(host.savedGroups.empty());
    EXPECT_EQ(sidebar->smartGroupEditingPanel(), nullptr);
}

TEST_F(SmartSearch, TheEditingSheetReplacesOrDeletesTheGroupOfTheSearch) {
    host.groups = {group("Web", "web"), group("Databases", "db")};
    // The sidebar reloads from the host's list so "DB" can match the "Databases" group.
    sidebar->reloadSmartGroups();
    // Typed "DB" matches the stored "db" regardless of case, and the sheet then shows the group's
    // own keywords, "DB".
    type("DB");
    ASSERT_EQ(buttonTitle(), "Edit");
    sidebar->saveNEditButtonClicked();
    VySmartGroupEditingPanelController* panel = sidebar->smartGroupEditingPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isEditingMode());
    EXPECT_EQ(panel->smartGroupName(), "Databases");
    EXPECT_EQ(panel->keywords(), "DB");
    panel->setSmartGroupName("All databases");
    // The renamed group keeps its second place in the list, and the keywords typed in the search
    // become the stored ones.
    panel->save();
    EXPECT_EQ(host.groups, VySmartGroupList({group("Web", "web"), group("All databases", "DB")}));
    EXPECT_EQ(resultLine(), "All databases");

    sidebar->saveNEditButtonClicked();
    // Deleting leaves the search text in place; "DB" matches only "db-1 prod", so the line falls
    // back to "1 tunnel found".
    sidebar->smartGroupEditingPanel()->deleteSmartGroup();
    EXPECT_EQ(host.groups, VySmartGroupList({group("Web", "web")}));
    // The same search, now without a group: the line falls back to the count.
    EXPECT_EQ(sidebar->searchField()->text(), "DB");
    EXPECT_EQ(resultLine(), "1 tunnel found");
    EXPECT_EQ(buttonTitle(), "Save");

    // Cancel changes nothing.
    type("web");
    sidebar->saveNEditButtonClicked();
    sidebar->smartGroupEditingPanel()->cancel();
    EXPECT_EQ(host.groups, VySmartGroupList({group("Web", "web")}));
    // The expected two saves are the rename and the delete; the cancel adds none.
    EXPECT_EQ(host.savedGroups.size(), 2u);
}

// The host's list of groups is the truth: what an import (or anything else)
// put there survives the sidebar's next change, and the editing sheet opens
// on the group as the host has it.
TEST_F(SmartSearch, GroupsTheHostChangedOnItsOwnSurviveTheNextChange) {
    host.groups = {group("Web", "web")};
    // Opening the menu once makes the controller adopt it; hiding it leaves the menu object for
    // later lookups.
    sidebar->searchField()->popUpSearchMenu(); // the sidebar reads the groups
    VyMenu* menu = sidebar->searchFieldController()->searchMenu();
    ASSERT_NE(menu, nullptr);
    menu->hide();
    // The import callback adds a group straight to the host's list, as an import outside the
    // sidebar would.
    host.onImport = [&] { host.groups.append(group("Bastion", "bastion")); };
    sidebar->searchField()->popUpSearchMenu();
    for (QAction* a : menu->actions())
        if (a->objectName() == "importSmartGroupsItem") a->trigger();
    menu->hide();
    ASSERT_EQ(host.importCount, 1);

    type("cache");
    // Saving "cache" appends after the imported "Bastion", so the list the save wrote started from
    // the host's current contents.
    sidebar->saveNEditButtonClicked();
    ASSERT_NE(sidebar->smartGroupEditingPanel(), nullptr);
    sidebar->smartGroupEditingPanel()->save();
    EXPECT_EQ(host.groups,
              VySmartGroupList({group("Web", "web"), group("Bastion", "bastion"), group("cache", "cache")}));
    // The imported group names its search.
    type("bastion");
    EXPECT_EQ(resultLine(), "Bastion");

    // Changed behind the sidebar's back, without an import.
    host.groups[0] = group("All web", "web");
    host.groups.append(group("Edge", "edge"));
    type("web");
    sidebar->popupSmartGroupEditingPanel();
    ASSERT_NE(sidebar->smartGroupEditingPanel(), nullptr);
    EXPECT_EQ(sidebar->smartGroupEditingPanel()->smartGroupName(), "All web");
    // Deleting removes the group the sheet opened on, "All web", from the host's current list.
    sidebar->smartGroupEditingPanel()->deleteSmartGroup();
    EXPECT_EQ(host.groups, VySmartGroupList({group("Bastion", "bastion"), group("cache", "cache"),
                                             group("Edge", "edge")}));
    // After the prepend the list is Mail, Bastion, cache, Edge, so index 1 is Bastion and is
    // renamed to "Jump hosts", and index 3 is Edge, which is removed.
    host.groups.prepend(group("Mail", "mail"));
    EXPECT_EQ(sidebar->replaceSmartGroupAtIndex(1, group("Jump hosts", "bastion")), 1);
    sidebar->removeSmartGroupAtIndex(3);
    EXPECT_EQ(host.groups, VySmartGroupList({group("Mail", "mail"), group("Jump hosts", "bastion"),
                                             group("cache", "cache")}));
}

TEST_F(SmartSearch, EditingWithoutAMatchingGroupDoesNothing) {
    type("web");
    // "web" names no group, so asking for the editing sheet opens nothing; a search of blanks does
    // the same.
    sidebar->popupSmartGroupEditingPanel();
    EXPECT_EQ(sidebar->smartGroupEditingPanel(), nullptr);
    type("   ");
    sidebar->popupSmartGroupEditingPanel();
    EXPECT_EQ(sidebar->smartGroupEditingPanel(), nullptr);
}

// The search menu -----------------------------------------------------------

QList<QAction*> volatileItems(VyMenu* menu) {
    // Items with this tag are the ones the controller rebuilds on each opening: group items, the
    // separator and the three commands.
    return menu->itemsWithTag(kSmartGroupItemVolatileTag);
}

VySmartGroupItemView* itemView(QAction* item) {
    // A plain action, such as a separator, gives null here instead of failing.
    auto* widgetItem = qobject_cast<QWidgetAction*>(item);
    return widgetItem ? qobject_cast<VySmartGroupItemView*>(widgetItem->defaultWidget()) : nullptr;
}

QAction* namedItem(VyMenu* menu, const char* name) {
    // Returns the first action with that object name, or null; callers use the result without
    // checking it.
    for (QAction* a : menu->actions())
        if (a->objectName() == QLatin1String(name)) return a;
    return nullptr;
}

TEST_F(SmartSearch, OpeningTheMenuBuildsOneSetOfSmartGroupItems) {
    host.groups = {group("Web", "web"),
                   {{kSmartGroupName, "Prod"}, {kSmartGroupSearchText, "prod"}, {kSmartGroupHitCount, 2}}};
    VySmartSearchFieldController* controller = sidebar->searchFieldController();
    // No menu exists before the first opening.
    EXPECT_EQ(controller->searchMenu(), nullptr);
    VySmartSearchField* field = sidebar->searchField();
    field->popUpSearchMenu();
    VyMenu* menu = controller->searchMenu();
    ASSERT_NE(menu, nullptr); // adopted on its first validation
    EXPECT_EQ(menu->delegate(), controller);
    EXPECT_EQ(menu->title(), "Smart Group Menu");
    menu->hide();
    // A second opening must replace the volatile items, not add a second set after the first.
    field->popUpSearchMenu();
    menu->hide();

    const QList<QAction*> items = volatileItems(menu);
    // Two groups, a separator and the three commands.
    ASSERT_EQ(items.size(), 6);
    ASSERT_TRUE(itemView(items[0]) && itemView(items[1]));
    EXPECT_EQ(itemView(items[0])->smartGroupName()->text(), "Web");
    EXPECT_EQ(itemView(items[0])->searchText()->text(), "web");
    // The group with no hit count shows "0"; the group with a count of 2 shows "2".
    EXPECT_EQ(itemView(items[0])->hitCountIndicator()->text(), "0"); // no count given
    EXPECT_EQ(itemView(items[1])->hitCountIndicator()->text(), "2");
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3]->text(), "New Smart Group…");
    EXPECT_EQ(items[4]->text(), "Import Smart Groups…");
    EXPECT_EQ(items[5]->text(), "Export All Smart Groups…");
    EXPECT_TRUE(items[5]->isEnabled());
    // The count covers the whole menu, more than the six volatile items.
    EXPECT_EQ(controller->numberOfItemsInMenu(*menu), 10);

    // The delegate's current groups on every opening.
    host.groups.removeFirst();
    field->popUpSearchMenu();
    menu->hide();
    EXPECT_EQ(volatileItems(menu).size(), 5);
    EXPECT_EQ(itemView(volatileItems(menu)[0])->smartGroupName()->text(), "Prod");
}

TEST_F(SmartSearch, ExportIsDisabledWithoutGroupsNewAndImportStayEnabled) {
    sidebar->searchField()->popUpSearchMenu();
    VyMenu* menu = sidebar->searchFieldController()->searchMenu();
    ASSERT_NE(menu, nullptr);
    menu->hide();
    // An empty group list disables only Export.
    EXPECT_FALSE(namedItem(menu, "exportSmartGroupsItem")->isEnabled());
    EXPECT_TRUE(namedItem(menu, "newSmartGroupItem")->isEnabled());
    EXPECT_TRUE(namedItem(menu, "importSmartGroupsItem")->isEnabled());

    namedItem(menu, "importSmartGroupsItem")->trigger();
    // Triggering the disabled Export reaches no delegate, so the export count stays at zero.
    namedItem(menu, "exportSmartGroupsItem")->trigger(); // a disabled item does not fire
    EXPECT_EQ(host.importCount, 1);
    EXPECT_EQ(host.exportCount, 0);
    // With one group in the host's list, the next opening re-enables Export.
    host.groups = {group("Web", "web")};
    sidebar->searchField()->popUpSearchMenu();
    menu->hide();
    namedItem(menu, "exportSmartGroupsItem")->trigger();
    EXPECT_EQ(host.exportCount, 1);
    // New Smart Group from the menu opens the adding sheet.
    namedItem(menu, "newSmartGroupItem")->trigger();
    EXPECT_NE(sidebar->smartGroupEditingPanel(), nullptr);
}

TEST_F(SmartSearch, ChoosingASmartGroupRunsItsSearchAndClosesTheMenu) {
    host.groups = {group("Tests", "test")};
    VySmartSearchField* field = sidebar->searchField();
    field->popUpSearchMenu();
    VyMenu* menu = sidebar->searchFieldController()->searchMenu();
    ASSERT_TRUE(menu && menu->isVisible());
    VySmartGroupItemView* view = itemView(volatileItems(menu)[0]);
    ASSERT_NE(view, nullptr);
    // A click on the item view itself runs the group's search, fills the field, and closes the
    // menu.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, view->rect().center());
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(field->text(), "test");
    EXPECT_EQ(names(sidebar->displayingItems()), QStringList({"web-2 test", "cache test"}));
    EXPECT_EQ(resultLine(), "Tests");
    // The filter runs once; closing the menu after the click does not run the search again.
    EXPECT_EQ(host.filterTexts.size(), 1u); // once, not again as the menu closes
}

TEST_F(SmartSearch, ClosingTheMenuOnAHighlightedGroupRunsItsSearchEscapeDoesNot) {
    host.groups = {group("Tests", "test")};
    VySmartSearchField* field = sidebar->searchField();
    field->popUpSearchMenu();
    VyMenu* menu = sidebar->searchFieldController()->searchMenu();
    ASSERT_NE(menu, nullptr);
    QAction* item = volatileItems(menu)[0];
    // Making the item active highlights its view.
    menu->setActiveAction(item);
    EXPECT_TRUE(itemView(item)->isHighlighted());
    // Escape closes without running the highlighted group's search and clears the highlight.
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(host.filterTexts.empty());
    EXPECT_FALSE(itemView(item)->isHighlighted());

    field->popUpSearchMenu();
    menu->setActiveAction(volatileItems(menu)[0]);
    // Hiding the menu while a group is highlighted runs that group's search, exactly once.
    menu->hide();
    EXPECT_EQ(field->text(), "test");
    EXPECT_EQ(host.filterTexts, std::vector<QString>({"test"}));
}

// The menu highlights the group under the pointer as the pointer moves over
// it (the item's texts included), and closing it there runs its search.
TEST_F(SmartSearch, ThePointerHighlightsTheSmartGroupUnderIt) {
    host.groups = {group("Tests", "test"), group("Web", "web")};
    VySmartSearchField* field = sidebar->searchField();
    field->popUpSearchMenu();
    VyMenu* menu = sidebar->searchFieldController()->searchMenu();
    ASSERT_TRUE(menu && menu->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QList<QAction*> items = volatileItems(menu);
    VySmartGroupItemView* first = itemView(items[0]);
    VySmartGroupItemView* second = itemView(items[1]);
    ASSERT_TRUE(first && second);

    // Over the name, then over the search text, of one group, then the other.
    auto moveTo = [&](QWidget* over) {
        // Each pointer move ends at the child widget's centre, mapped into the menu's coordinates.
        const QPoint target = over->mapTo(menu, over->rect().center());
        // Five moves that approach the target from the lower right, from an offset of 12 by 4 down
        // to none.
        for (int step = 4; step >= 0; --step) // a few moves, as a pointer makes
            QTest::mouseMove(menu->windowHandle(), target + QPoint(step * 3, step));
    };
    // Hovering the name label of the second item highlights that item, so the item's child texts
    // do not block the highlight.
    moveTo(second->smartGroupName());
    EXPECT_TRUE(second->isHighlighted());
    EXPECT_FALSE(first->isHighlighted());
    moveTo(first->searchText());
    EXPECT_TRUE(first->isHighlighted());
    EXPECT_FALSE(second->isHighlighted());
    // The menu reports the first item as its highlighted item after the pointer moves over that
    // item's search text.
    EXPECT_EQ(menu->highlightedItem(), items[0]);

    menu->hide();
    EXPECT_EQ(field->text(), "test");
    EXPECT_EQ(host.filterTexts, std::vector<QString>({"test"}));
}

// A recent search is shown as typed: '&' is no mnemonic.
TEST_F(SmartSearch, ARecentSearchWithAnAmpersandIsShownAsTyped) {
    VySmartSearchField* field = sidebar->searchField();
    // "R&D" is entered with Return so it becomes a recent search; typing "web" afterwards keeps it
    // out of the field.
    type("R&D");
    QTest::keyClick(field, Qt::Key_Return);
    type("web");
    field->popUpSearchMenu();
    VyMenu* menu = sidebar->searchFieldController()->searchMenu();
    ASSERT_NE(menu, nullptr);
    menu->hide();
    QAction* recent = nullptr;
    // The recent item is found by its icon text, which keeps the raw search.
    for (QAction* a : menu->actions())
        if (a->iconText() == "R&D") recent = a;
    ASSERT_NE(recent, nullptr);
    // The item's text has no mnemonic, so the "&" is shown rather than used as a shortcut.
    EXPECT_TRUE(QKeySequence::mnemonic(recent->text()).isEmpty());
    // Triggering the recent item restores "R&D" exactly, both in the field and in the text sent to
    // the filter.
    recent->trigger();
    EXPECT_EQ(field->text(), "R&D");
    EXPECT_EQ(host.filterTexts.back(), "R&D");
}

TEST_F(SmartSearch, RecentSearchesFillTheirSectionOfTheMenu) {
    VySmartSearchField* field = sidebar->searchField();
    auto shown = [](VyMenu* menu, int tag) {
        QList<QAction*> items = menu->itemsWithTag(tag);
        // A section counts as shown only if it has tagged items and its first one is visible.
        return !items.isEmpty() && items.first()->isVisible();
    };
    auto recentTitles = [](VyMenu* menu) {
        QStringList titles;
        for (QAction* a : menu->actions())
            if (VyMenu::tag(a) == 0 && !a->isSeparator() && a->isVisible() &&
                !qobject_cast<QWidgetAction*>(a))
                titles.append(a->text());
        return titles;
    };
    field->popUpSearchMenu();
    VyMenu* menu = sidebar->searchFieldController()->searchMenu();
    menu->hide();
    // With no recent searches only the placeholder section is shown, without a title or a clear
    // item.
    EXPECT_FALSE(shown(menu, VySmartSearchFieldCell::RecentsTitleMenuItemTag));
    EXPECT_TRUE(shown(menu, VySmartSearchFieldCell::NoRecentsMenuItemTag));
    EXPECT_FALSE(shown(menu, VySmartSearchFieldCell::ClearRecentsMenuItemTag));
    EXPECT_TRUE(recentTitles(menu).isEmpty());

    for (int i = 1; i <= 9; ++i) {
        type(QString("web-%1").arg(i));
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Repeating "web-3" moves it to the front instead of adding a copy, and the oldest entries
    // beyond seven are dropped.
    type("web-3");
    QTest::keyClick(field, Qt::Key_Return);
    // At most seven, the latest first, each once.
    EXPECT_EQ(field->cell()->recentSearches(),
              QStringList({"web-3", "web-9", "web-8", "web-7", "web-6", "web-5", "web-4"}));
    field->popUpSearchMenu();
    menu->hide();
    EXPECT_TRUE(shown(menu, VySmartSearchFieldCell::RecentsTitleMenuItemTag));
    EXPECT_FALSE(shown(menu, VySmartSearchFieldCell::NoRecentsMenuItemTag));
    EXPECT_TRUE(shown(menu, VySmartSearchFieldCell::ClearRecentsMenuItemTag));
    // The shown entries follow the cell's order, latest first.
    EXPECT_EQ(recentTitles(menu), field->cell()->recentSearches());
    field->popUpSearchMenu();
    menu->hide();
    // A second opening rebuilds the section, so there are still seven entries, not fourteen.
    EXPECT_EQ(recentTitles(menu).size(), 7); // rebuilt, not added again

    // Choosing a recent search runs it.
    for (QAction* a : menu->actions())
        if (a->text() == "web-8") a->trigger();
    EXPECT_EQ(field->text(), "web-8");
    EXPECT_EQ(host.filterTexts.back(), "web-8");

    // The clear section may include a separator, so only its real item is triggered.
    for (QAction* a : menu->itemsWithTag(VySmartSearchFieldCell::ClearRecentsMenuItemTag))
        if (!a->isSeparator()) a->trigger();
    EXPECT_TRUE(field->cell()->recentSearches().isEmpty());
    field->popUpSearchMenu();
    menu->hide();
    EXPECT_TRUE(recentTitles(menu).isEmpty());
    // Clearing empties the list, and the next opening shows the placeholder again.
    EXPECT_TRUE(shown(menu, VySmartSearchFieldCell::NoRecentsMenuItemTag));
}

} // namespace
