// The search side of the sidebar: searches through the delegate, the
// results toolbar, and the sheet that adds, edits or deletes a smart group.
#include "Halvex/Views/VySSHSidebarViewController.h"

#include "Halvex/Views/VyLayoutConstraint.h"
#include "Halvex/Views/VySidebarTableModel.h"
#include "Halvex/Views/VySmartSearchField.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

// Leading constants for the results toolbar, applied in pairs by setSmartGroupIconShown: the
// icon's constant goes negative when no smart group matches, and the results label takes the other
// leading value.
constexpr double kIconShownLeading = 11.0;
constexpr double kIconHiddenLeading = -27.0;
constexpr double kResultLeadingWithIcon = 10.0;
constexpr double kResultLeadingWithoutIcon = 25.0;

} // namespace

// With no delegate the result is empty, so every shown row is removed. The toolbar is refreshed
// after the rows change because its line counts the new shown rows.
void VySSHSidebarViewController::actionSearch(const QString& text) {
    updateTableViewDisplayingItems(delegate_ ? delegate_->vysb_filteringItemsWithText(text) : QVariantList());
    popupSmartGroupToolbar(text);
}

// Every edit of the field runs a full search, the same as an explicit search.
void VySSHSidebarViewController::actionSearchFieldDidChange(const QString& text) {
    actionSearch(text);
}

// Restores all content entries. The merge in updateTableViewDisplayingItems keeps rows already
// shown and inserts only the missing ones.
void VySSHSidebarViewController::actionCancelButtonClicked(QObject*) {
    updateTableViewDisplayingItems(allContentItems());
    dismissSmartGroupToolbar();
}

// Reads the groups from the delegate on each call, so the answer reflects the host's list rather
// than a cached one.
VySmartGroupList VySSHSidebarViewController::actionUpdateSmartGroups() {
    reloadSmartGroups();
    return smartGroups_;
}

VySmartGroupList VySSHSidebarViewController::allSmartGroups() {
    return actionUpdateSmartGroups();
}

// Counting also reloads from the delegate.
qsizetype VySSHSidebarViewController::smartGroupsCount() {
    return allSmartGroups().size();
}

void VySSHSidebarViewController::actionNewSmartGroups() {
    popupSmartGroupAddingPanel();
}

void VySSHSidebarViewController::actionImportSmartGroups() {
    if (delegate_) delegate_->vysb_importSmartGroups();
    // The host's groups may have changed: the results line may now name one.
    reloadSmartGroups();
    if (searchField_ && vyTextHasWords(searchField_->text())) popupSmartGroupToolbar(searchField_->text());
}

void VySSHSidebarViewController::actionExportSmartGroups() {
    if (delegate_) delegate_->vysb_exportSmartGroups();
}

void VySSHSidebarViewController::actionKeywordsDidChange(const QString& text) {
    gotoSmartGroup(text);
}

// A negative answer means no group has this search text; smartGroupWithSearchingText relies on
// that.
int VySSHSidebarViewController::indexOfSmartGroupWithSearchingText(const QString& text) const {
    return static_cast<int>(vyIndexOfSmartGroupWithSearchText(smartGroups_, text));
}

VySmartGroup VySSHSidebarViewController::smartGroupWithSearchingText(const QString& text) const {
    const int index = indexOfSmartGroupWithSearchingText(text);
    // An empty group stands for no match; popupSmartGroupEditingPanel tests for it with isEmpty.
    return index < 0 ? VySmartGroup() : smartGroups_[index];
}

// The groups are reloaded before `change` runs, so edits apply to the host's current list. When
// `change` answers -1, nothing is saved and the toolbar is left as it was, though smartGroups_ now
// holds the reloaded list.
int VySSHSidebarViewController::changeSmartGroups(const std::function<int(VySmartGroupList&)>& change) {
    reloadSmartGroups();
    const int index = change(smartGroups_);
    if (index < 0) return -1;
    // Refreshed before saving so the results line can show the name of a group just added or
    // edited.
    if (searchField_) popupSmartGroupToolbar(searchField_->text());
    saveSmartGroups();
    return index;
}

int VySSHSidebarViewController::addSmartGroup(const VySmartGroup& group) {
    return changeSmartGroups([&](VySmartGroupList& groups) {
        groups.append(group);
        // The new group's index is the old count: with 3 groups it lands at 3.
        return static_cast<int>(groups.size()) - 1;
    });
}

void VySSHSidebarViewController::removeSmartGroupAtIndex(int index) {
    changeSmartGroups([&](VySmartGroupList& groups) {
        // An out-of-range index answers -1, so nothing is saved.
        if (index < 0 || index >= groups.size()) return -1;
        groups.removeAt(index);
        return index;
    });
}

int VySSHSidebarViewController::replaceSmartGroupAtIndex(int index, const VySmartGroup& group) {
    return changeSmartGroups([&](VySmartGroupList& groups) {
        if (index < 0 || index >= groups.size()) return -1;
        groups[index] = group;
        return index;
    });
}

void VySSHSidebarViewController::gotoSmartGroup(const QString& text) {
    // Loading the view first guarantees searchField_ is set.
    view();
    searchField_->setText(text);
    actionSearch(text);
}

void VySSHSidebarViewController::saveNEditButtonClicked() {
    // The label is set by setSmartGroupIconShown: "Edit" when a group matches the search, "Save"
    // otherwise. Before the view loads the button is null, and the editing path is taken.
    if (saveNEditButton_ && saveNEditButton_->text() == tr("Save"))
        popupSmartGroupAddingPanel();
    else
        popupSmartGroupEditingPanel();
}

void VySSHSidebarViewController::activateSearchField() {
    view();
    searchField_->setFocus(Qt::OtherFocusReason);
}

// Example: with content [a,b,a] and result [a,a], the first a pairs with 0 and the next search
// starts at 1, so the second a pairs with 2, giving [0,2].
std::vector<int> VySSHSidebarViewController::contentIndexesOfResult(const QVariantList& items) const {
    const qsizetype count = contentItems_.size();
    std::vector<int> at;
    at.reserve(static_cast<std::size_t>(items.size()));
    std::vector<bool> paired(static_cast<std::size_t>(count), false);
    qsizetype next = 0;
    for (const QVariant& entry : items) {
        qsizetype c = next;
        while (c < count && contentItems_[c] != entry)
            ++c;
        // Found after the last pairing, so the next entry's search starts one past this one.
        if (c < count) {
            next = c + 1;
        } else {
            // Not after the last one paired: a host that breaks the content
            // order. Any unpaired equal entry will do; none, and the entry
            // (not one of the content's) is not shown.
            c = 0;
            // Example: with content [a,b] and result [b,a], b pairs with 1. a is not found after
            // it, so this scan pairs it with the unpaired 0.
            while (c < count && (paired[c] || contentItems_[c] != entry))
                ++c;
            if (c == count) continue;
        }
        paired[c] = true;
        at.push_back(static_cast<int>(c));
    }
    // The fallback can pair out of order, as in [1,0], and the merge below needs ascending
    // indexes.
    std::sort(at.begin(), at.end());
    return at;
}

void VySSHSidebarViewController::updateTableViewDisplayingItems(const QVariantList& items) {
    view();
    // Selection reports are held until this scope ends, after selectOneAtLeast, so listeners see
    // one change.
    RowChange change(*this);
    const std::vector<int> before = shownContentIndexes();
    const std::vector<int> after = contentIndexesOfResult(items);

    // 1. Rows whose entry is not in the result go; 2. the result's new
    // entries come in at their content-ordered places. Both lists are in
    // content order: one merge finds both, the inserted rows at their final
    // positions.
    std::vector<int> removedRows;
    std::vector<int> insertedRows;
    QVariantList inserted;
    QVariantList shown;
    shown.reserve(static_cast<qsizetype>(after.size()));
    std::size_t i = 0;
    std::size_t j = 0;
    // Example: before [0,2,3], after [1,2]. Old row 0 goes. Content 1 comes in at new row 0,
    // content 2 stays, and old row 2 goes. removedRows is [0,2], in old rows; insertedRows is [0],
    // in new rows.
    while (i < before.size() || j < after.size()) {
        // A shown entry the content lacks (-1) is always removed.
        if (i < before.size() && (before[i] < 0 || j == after.size() || before[i] < after[j])) {
            removedRows.push_back(static_cast<int>(i++));
        } else if (i == before.size() || after[j] < before[i]) {
            // The insert position is the size of the new list so far, which is its final row.
            insertedRows.push_back(static_cast<int>(shown.size()));
            inserted.append(contentItems_[after[j]]);
            shown.append(contentItems_[after[j++]]);
        } else {
            // A kept row carries its shown entry over, not the content's copy.
            shown.append(displayingItems_[static_cast<qsizetype>(i++)]);
            ++j;
        }
    }
    // The data source answers from displayingItems_, so it is replaced before the table applies
    // the batch.
    displayingItems_ = shown;

    // 3. The table takes both in one batch.
    tableView_->changeRows(removedRows, insertedRows, inserted);
    selectOneAtLeast();
}

void VySSHSidebarViewController::popupSmartGroupToolbar(const QString& text) {
    view();
    // Text without words hides the toolbar instead of reporting a count.
    if (!vyTextHasWords(text)) {
        dismissSmartGroupToolbar();
        return;
    }
    const qsizetype count = displayingItemsCount();
    // Example: 0 rows gives the "no tunnel" line, 1 the singular line, 5 "5 tunnels found". A
    // matching group's name replaces any of these.
    QString line = count == 1  ? tr("1 tunnel found")
                   : count > 1 ? tr("%1 tunnels found").arg(count)
                               : tr("Sorry, no tunnel matched.");
    const int groupIndex = indexOfSmartGroupWithSearchingText(text);
    if (groupIndex >= 0) line = vySmartGroupName(smartGroups_[groupIndex]);
    searchingResultTextField_->setText(line);

    const bool groupMatched = groupIndex >= 0;
    // A nonzero top constant means the toolbar is hidden. The icon is placed at once and then the
    // toolbar slides in; when it is already visible, the icon change is animated instead.
    if (topSpaceOfSmartGroupToolbar_->constant() != 0) {
        setSmartGroupIconShown(groupMatched, false);
        topSpaceOfSmartGroupToolbar_->animateConstant(0);
    } else {
        setSmartGroupIconShown(groupMatched, true);
    }
}

void VySSHSidebarViewController::setSmartGroupIconShown(bool shown, bool animated) {
    const double icon = shown ? kIconShownLeading : kIconHiddenLeading;
    const double result = shown ? kResultLeadingWithIcon : kResultLeadingWithoutIcon;
    if (animated) {
        leadingSpaceOfSmartGroupIcon_->animateConstant(icon);
        leadingSpaceOfSearchingResult_->animateConstant(result);
    } else {
        leadingSpaceOfSmartGroupIcon_->setConstant(icon);
        leadingSpaceOfSearchingResult_->setConstant(result);
    }
    // This label decides what saveNEditButtonClicked opens.
    saveNEditButton_->setText(shown ? tr("Edit") : tr("Save"));
    layoutView();
}

void VySSHSidebarViewController::dismissSmartGroupToolbar() {
    view();
    // Pushes the toolbar up by its own height. popupSmartGroupToolbar reads the nonzero constant
    // as hidden.
    topSpaceOfSmartGroupToolbar_->animateConstant(-smartGroupToolbarView_->height());
}

void VySSHSidebarViewController::openSmartGroupPanel(
    const QString& name, const QString& keywords, bool editing,
    std::function<void(VySmartGroupEditingPanelController&, int)> ended) {
    // One sheet at a time.
    if (smartGroupEditingPanel_) return;
    auto* panel = new VySmartGroupEditingPanelController(name, keywords, editing, this);
    panel->setDelegate(this);
    smartGroupEditingPanel_ = panel;
    // Before the view loads there is no window, so the sheet gets a null window.
    panel->beginSheet(view_ ? view_->window() : nullptr, [this, panel, ended](int code) {
        // The delegate is cleared before `ended` runs, so the closing panel reports nothing more
        // to the sidebar.
        panel->setDelegate(nullptr);
        ended(*panel, code);
        // Cleared only if it still names this panel. deleteLater is used because this runs inside
        // the panel's own callback.
        if (smartGroupEditingPanel_ == panel) smartGroupEditingPanel_ = nullptr;
        panel->deleteLater();
    });
}

void VySSHSidebarViewController::popupSmartGroupAddingPanel() {
    view();
    const QString text = searchField_->text();
    const bool hasWords = vyTextHasWords(text);
    // Search text with words prefills both the name and the keywords; otherwise a default name is
    // used with empty keywords.
    openSmartGroupPanel(hasWords ? text : tr("New Smart Group"), hasWords ? text : QString(), false,
                        [this](VySmartGroupEditingPanelController& panel, int code) {
                            // Only a save adds the group; any other code discards the sheet.
                            if (code != VySmartGroupEditingPanelController::SaveCode) return;
                            addSmartGroup({{kSmartGroupName, panel.smartGroupName()},
                                           {kSmartGroupSearchText, panel.keywords()}});
                        });
}

void VySSHSidebarViewController::popupSmartGroupEditingPanel() {
    view();
    const QString text = searchField_->text();
    // Editing needs search text with words and, after a fresh reload, a group matching it;
    // otherwise no sheet opens.
    if (!vyTextHasWords(text)) return;
    reloadSmartGroups(); // the host's list is the truth
    const VySmartGroup group = smartGroupWithSearchingText(text);
    if (group.isEmpty()) return;
    openSmartGroupPanel(vySmartGroupName(group), text, true,
                        [this, text](VySmartGroupEditingPanelController& panel, int code) {
                            if (code != VySmartGroupEditingPanelController::SaveCode &&
                                code != VySmartGroupEditingPanelController::DeleteCode)
                                return;
                            const VySmartGroup edited{{kSmartGroupName, panel.smartGroupName()},
                                                      {kSmartGroupSearchText, panel.keywords()}};
                            // Looked up by the original search text, not the edited keywords. If
                            // that group is gone by then, -1 leaves the list unsaved.
                            changeSmartGroups([&](VySmartGroupList& groups) {
                                // The group as it stands now: the list may have changed meanwhile.
                                const int index =
                                    static_cast<int>(vyIndexOfSmartGroupWithSearchText(groups, text));
                                if (index < 0) return -1;
                                // Save replaces the group with the sheet's name and keywords;
                                // Delete removes it.
                                if (code == VySmartGroupEditingPanelController::SaveCode)
                                    groups[index] = edited;
                                else
                                    groups.removeAt(index);
                                return index;
                            });
                        });
}
