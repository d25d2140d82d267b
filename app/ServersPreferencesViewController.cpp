/*
 * Lists the stored servers in a table model and drives the Servers pane around it: the pane builds
 * its widgets on first use, loads the model from the preferences and writes the model's whole list
 * back after every change. The model keeps the rows in stored order and turns a name edit into
 * `nameEdited`, which makes the pane save. Add and Duplicate insert and save a row before a
 * settings sheet opens on it; Edit opens the sheet on an existing row. The sheet's end is recorded
 * in `pendingSheet_`, then applied on a later main-queue turn (or by the destructor), which keeps,
 * updates or takes back that row by its uid. A preferences observer reloads the model whenever the
 * stored list is replaced by someone else.
 */
#include "app/ServersPreferencesViewController.h"

#include "Halvex/Views/HalvexQtBackupWindow.h"
#include "Halvex/VySSHBackupModule.h"
#include "Wendle/Views/WendleAlert.h"
#include "Wendle/Views/WendleQtObservers.h"
#include "Wendle/Views/WendleWidgets.h"
#include "Wendle/WendleDispatch.h"
#include "app/OrvikController.h"
#include "app/OrvikImages.h"
#include "app/OrvikPreferences.h"
#include "app/SettingsPanelController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// An absent value shows as an empty cell rather than failing.
QString qs(const std::optional<std::string>& text) {
    return QString::fromStdString(text.value_or(""));
}

} // namespace

// --- the array controller

void ServersArrayController::setContent(Profiles profiles) {
    // A full reset, so views drop any selection and cached rows and read the new list from
    // scratch.
    beginResetModel();
    arranged_ = std::move(profiles);
    endResetModel();
}

void ServersArrayController::insertObject(std::shared_ptr<OrvikController> profile, int index) {
    // An out-of-range index is pulled into range rather than refused: with 4 rows, -3 inserts at 0
    // and 10 appends at 4.
    index = std::clamp(index, 0, rowCount());
    beginInsertRows({}, index, index);
    arranged_.insert(arranged_.begin() + index, std::move(profile));
    endInsertRows();
}

void ServersArrayController::removeObjectAtIndex(int index) {
    // Out-of-range removals are ignored, so the pane may pass a stale or -1 row.
    if (index < 0 || index >= rowCount()) return;
    beginRemoveRows({}, index, index);
    arranged_.erase(arranged_.begin() + index);
    endRemoveRows();
}

int ServersArrayController::indexOfUID(const std::optional<std::string>& uid) const {
    // A missing uid never matches, not even a profile whose own uid is also missing.
    if (!uid) return -1;
    for (std::size_t i = 0; i < arranged_.size(); ++i)
        if (arranged_[i]->uid == uid) return static_cast<int>(i);
    return -1;
}

int ServersArrayController::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(arranged_.size());
}

int ServersArrayController::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant ServersArrayController::data(const QModelIndex& index, int role) const {
    // EditRole is answered too, so an editor opens on the current name.
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const auto& profile = *arranged_[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case 0:
        // Column 0 is the name, editable; columns 1 and 2 are read-only.
        return qs(profile.name());
    case 1:
        return QString::fromStdString(profile.sshHostNotation());
    case 2:
        return qs(profile.ssh_user);
    }
    return {};
}

QVariant ServersArrayController::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case 0:
        return tr("Name");
    case 1:
        return tr("Host");
    case 2:
        return tr("User");
    }
    return {};
}

Qt::ItemFlags ServersArrayController::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only the name column gets an editor; with the table's EditKeyPressed trigger, a key press or
    // `renameProfile` opens it.
    if (index.column() == 0) f |= Qt::ItemIsEditable;
    return f;
}

bool ServersArrayController::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Edits anywhere but the name column, or past the last row, are refused and change nothing.
    if (role != Qt::EditRole || index.column() != 0 || index.row() >= rowCount()) return false;
    arranged_[static_cast<std::size_t>(index.row())]->setName(value.toString().toStdString());
    emit dataChanged(index, index);
    // Emitted after the model changed, so the pane's save sees the new name.
    emit nameEdited();
    return true;
}

// --- the pane

ServersPreferencesViewController::ServersPreferencesViewController(
    std::shared_ptr<OrvikPreferences> preferences, QObject* parent)
    : MASPreferencesViewController(parent),
      preferences_(preferences ? std::move(preferences) : OrvikPreferences::sharedPreferencesPointer()) {}

// Settles any open sheet before the widgets it touches go.
ServersPreferencesViewController::~ServersPreferencesViewController() {
    // A sheet still up, or whose end has not been applied yet, is settled
    // now: as Cancel when it never ended.
    applyPendingSheet();
    // Deleting through the QPointer does nothing when the sheet has already gone.
    delete settingsPanelController_.data();
    // The view's observation calls into this pane: it goes with the pane,
    // wherever the view is hosted.
    delete view_.data();
}

QString ServersPreferencesViewController::toolbarItemLabel() const {
    return tr("Servers");
}

QIcon ServersPreferencesViewController::toolbarItemImage() const {
    return OrvikImageNamed(QStringLiteral("preference-servers"));
}

// The widgets are built lazily; methods that need the table call this first.
QWidget* ServersPreferencesViewController::view() {
    if (!view_) buildView();
    return view_;
}

void ServersPreferencesViewController::buildView() {
    view_ = new QWidget;
    view_->setObjectName(QStringLiteral("ServersPreferences"));
    // The model is a child of the view, so it is deleted together with the table.
    serversArrayController_ = new ServersArrayController(view_);
    serversArrayController_->setContent(preferences_->shellProfiles());
    connect(serversArrayController_, &ServersArrayController::nameEdited, this,
            &ServersPreferencesViewController::profileNameDidChanged);

    serversTableView_ = new QTableView(view_);
    serversTableView_->setObjectName(QStringLiteral("serversTableView"));
    serversTableView_->setModel(serversArrayController_);
    serversTableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    serversTableView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Only the edit key opens the name editor; a double click opens the settings sheet instead.
    serversTableView_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    serversTableView_->verticalHeader()->hide();
    serversTableView_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    serversTableView_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    serversTableView_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    serversTableView_->setMinimumSize(520, 260);
    serversTableView_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets `focusedRowIndexes` tell which row was clicked, so the context menu and buttons act on
    // that row.
    wendle_trackClickedRow(serversTableView_);
    connect(serversTableView_, &QTableView::doubleClicked, this, [this] { editProfile(); });
    connect(serversTableView_, &QTableView::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(serversTableView_);
        menu.addAction(tr("Edit..."), this, &ServersPreferencesViewController::editProfile);
        menu.addAction(tr("Duplicate"), this, &ServersPreferencesViewController::duplicateProfile);
        menu.addAction(tr("Rename"), this, &ServersPreferencesViewController::renameProfile);
        menu.addSeparator();
        menu.addAction(tr("Remove..."), this, &ServersPreferencesViewController::removeProfile);
        menu.exec(serversTableView_->viewport()->mapToGlobal(at));
    });

    addRemoveButton_ = new QWidget(view_);
    addRemoveButton_->setObjectName(QStringLiteral("addRemoveButton"));
    auto* segments = new QHBoxLayout(addRemoveButton_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // Builds one segment of the add/remove control; each click is routed through
    // `addOrRemoveProfile` with the segment's index, 0 for add and 1 for remove.
    auto segment = [this, segments](const QString& title, const char* name, int index) {
        auto* b = new QToolButton(addRemoveButton_);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(title);
        b->setFixedWidth(32);
        connect(b, &QToolButton::clicked, this, [this, index] { addOrRemoveProfile(index); });
        segments->addWidget(b);
        return b;
    };
    segment(QStringLiteral("+"), "addSegment", 0)->setToolTip(tr("Add a server"));
    removeSegment_ = segment(QStringLiteral("\u2212"), "removeSegment", 1);
    removeSegment_->setToolTip(tr("Remove the server"));

    auto button = [this](const QString& title, const char* name,
                         void (ServersPreferencesViewController::*action)()) {
        auto* b = new QPushButton(title, view_);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, action);
        return b;
    };
    auto* row = new QHBoxLayout;
    row->addWidget(addRemoveButton_);
    row->addSpacing(8);
    row->addWidget(
        button(tr("Duplicate"), "duplicateButton", &ServersPreferencesViewController::duplicateProfile));
    row->addWidget(button(tr("Edit..."), "editButton", &ServersPreferencesViewController::editProfile));
    row->addStretch(1);
    row->addWidget(button(tr("Import..."), "importButton", &ServersPreferencesViewController::importServers));
    row->addWidget(
        button(tr("Export..."), "exportButton", &ServersPreferencesViewController::exportAllServers));
    auto* column = new QVBoxLayout(view_);
    column->addWidget(serversTableView_);
    column->addLayout(row);

    // The table follows the stored list (the main window adds servers too).
    observeKey(view_, *preferences_, "shellProfiles", [this](const std::string&) {
        auto stored = preferences_->shellProfiles();
        if (stored != serversArrayController_->arrangedObjects()) serversArrayController_->setContent(stored);
        updateRemoveButtonEnableState();
    });
    // Sets the remove segment for the list as it is at build time, before any change notification.
    updateRemoveButtonEnableState();
}

bool ServersPreferencesViewController::isSegmentEnabled(int segment) const {
    if (!addRemoveButton_) return false;
    auto buttons = addRemoveButton_->findChildren<QToolButton*>();
    // Segment 1 is the remove button kept aside; any other segment is read from the first tool
    // button found under the control.
    return segment == 1 ? removeSegment_->isEnabled() : !buttons.isEmpty() && buttons.front()->isEnabled();
}

void ServersPreferencesViewController::updateRemoveButtonEnableState() {
    // Follows whether any server is stored, not whether a row is focused; removing with no focused
    // row does nothing.
    removeSegment_->setEnabled(!preferences_->shellProfiles().empty());
}

int ServersPreferencesViewController::focusedIndex() const {
    if (!serversTableView_) return -1;
    const auto rows = focusedRowIndexes(serversTableView_);
    return rows.empty() ? -1 : rows.front();
}

// Writes the whole arranged list; this is what the observer compares against afterwards.
void ServersPreferencesViewController::saveList() {
    preferences_->setShellProfiles(serversArrayController_->arrangedObjects());
}

void ServersPreferencesViewController::selectRow(int row) {
    // A row outside the table clears the selection instead, as when `indexOfUID` returns -1.
    if (row < 0 || row >= serversArrayController_->rowCount()) {
        serversTableView_->clearSelection();
        return;
    }
    serversTableView_->selectionModel()->select(serversArrayController_->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect |
                                                    QItemSelectionModel::Rows);
    // The current index moves without touching the selection just made.
    serversTableView_->selectionModel()->setCurrentIndex(serversArrayController_->index(row, 0),
                                                         QItemSelectionModel::NoUpdate);
}

void ServersPreferencesViewController::scrollToSelectedRow() {
    const auto rows = serversTableView_->selectionModel()->selectedRows();
    if (!rows.isEmpty()) serversTableView_->scrollTo(rows.front());
}

void ServersPreferencesViewController::addOrRemoveProfile(int selectedSegment) {
    if (selectedSegment == 0)
        addProfile();
    else
        removeProfile();
}

bool ServersPreferencesViewController::sheetIsUp() const {
    if (!settingsPanelController_) return false;
    settingsPanelController_->raise();
    return true;
}

void ServersPreferencesViewController::addProfile() {
    // Builds the view first, so this works even before the pane was shown.
    view();
    // One sheet at a time: a second add would leave its row behind.
    if (sheetIsUp()) return;
    // The new server goes in at the focused row, or at the top when no row is focused.
    insertAndOpenSheet(std::make_shared<OrvikController>(), std::max(0, focusedIndex()), Add);
}

void ServersPreferencesViewController::duplicateProfile() {
    if (sheetIsUp()) return;
    const int index = focusedIndex();
    if (index < 0) return;
    const auto profile = serversArrayController_->arrangedObjects()[static_cast<std::size_t>(index)];
    // A duplicate that is not an OrvikController is dropped and no sheet opens.
    auto copy = std::dynamic_pointer_cast<OrvikController>(profile->duplicate());
    if (!copy) return;
    // A server named "web" gives "web copy"; a server with no name gives " copy".
    copy->setName(profile->name().value_or("") + " copy");
    insertAndOpenSheet(copy, index, Duplicate);
}

// The row is saved before the sheet opens, so it is stored even if the sheet never ends;
// `applyPendingSheet` takes it back on cancel.
void ServersPreferencesViewController::insertAndOpenSheet(const std::shared_ptr<OrvikController>& profile,
                                                          int index, Operation operation) {
    serversArrayController_->insertObject(profile, index);
    selectRow(index);
    saveList();
    scrollToSelectedRow();
    popupSettingsPanelWithProfile(profile, index, operation);
}

void ServersPreferencesViewController::editProfile() {
    if (sheetIsUp()) return;
    const int index = focusedIndex();
    if (index < 0) return;
    selectRow(index);
    scrollToSelectedRow();
    // Opens on the stored object itself, so the sheet applies its changes to that very row.
    popupSettingsPanelWithProfile(serversArrayController_->arrangedObjects()[static_cast<std::size_t>(index)],
                                  index, Edit);
}

void ServersPreferencesViewController::renameProfile() {
    const int index = focusedIndex();
    if (index < 0) return;
    selectRow(index);
    scrollToSelectedRow();
    const QModelIndex cell = serversArrayController_->index(index, 0);
    // The edit goes to column 0 of the focused row, the only editable column.
    serversTableView_->setCurrentIndex(cell);
    serversTableView_->edit(cell);
    // Focuses the editor if the view reports one as the index widget for that cell.
    if (auto* editor = serversTableView_->indexWidget(cell)) editor->setFocus();
}

void ServersPreferencesViewController::profileNameDidChanged() {
    saveList();
}

void ServersPreferencesViewController::popupSettingsPanelWithProfile(
    const std::shared_ptr<OrvikController>& profile, int index, Operation operation) {
    (void)index; // the row is found again by its uid when the sheet ends
    QWidget* window = view()->window();
    // Only Edit (2) is above Duplicate (1): Edit opens the sheet in edit mode, while Add and
    // Duplicate both open it in duplicate mode on the inserted profile.
    auto* sheet =
        operation > Duplicate
            ? new SettingsPanelController(VySSHSettingsPanelController::initInEditModeWithSessionController,
                                          profile, window)
            : new SettingsPanelController(
                  VySSHSettingsPanelController::initInDuplicateModeWithSessionController, profile, window);
    settingsPanelController_ = sheet;
    // Holds on to the sheet's session controller, so the edited values outlive the sheet until
    // they are applied.
    pendingSheet_ = PendingSheet{profile, sheet->sessionController(), operation, std::nullopt};
    QPointer<ServersPreferencesViewController> self(this);
    // The return code is stored at once, and the rest waits for the main queue; if the pane goes
    // first, its destructor applies the end with the stored code, or as Cancel when none came.
    sheet->beginSheet(window, [self, sheet](int returnCode) {
        if (self && self->pendingSheet_) self->pendingSheet_->returnCode = returnCode;
        WendleDispatchAsyncOnMainQueue([self, sheet] {
            if (!self) return;
            self->applyPendingSheet();
            // Clears the pointer only if it still names this sheet, not one opened after it.
            if (self->settingsPanelController_ == sheet) self->settingsPanelController_ = nullptr;
            sheet->deleteLater();
        });
    });
}

void ServersPreferencesViewController::applyPendingSheet() {
    if (!pendingSheet_) return;
    // Taken and reset before any work, so a second call (the deferred one after the destructor, or
    // the reverse) finds nothing to do.
    const PendingSheet sheet = std::move(*pendingSheet_);
    pendingSheet_.reset();
    const auto& profile = sheet.profile;
    // OK is return code 1 with edited values present; a sheet that never returned (no code) counts
    // as a cancel.
    const bool accepted = sheet.returnCode == 1 && sheet.edited;
    if (accepted) {
        // The stored object keeps its identity and uid and takes every edited value.
        auto values = std::make_shared<OrvikController>();
        // A fresh object takes the edited values, and its uid is set from the stored profile, so
        // copying every key back writes the profile's own uid over the one the sheet carried.
        values->mergeValuesForKeysFromModel(*sheet.edited);
        values->uid = profile->uid;
        for (const std::string& key : profile->propertyKeys())
            profile->setValueForKey(key, values->valueForKey(key));
        if (sheet.operation == Add)
            profile->setName(profile->ssh_user.value_or("") + "@" + profile->ssh_host.value_or(""));
    } else if (sheet.operation == Edit) {
        // A cancelled edit leaves everything as it was: no row was added for it.
        return;
    }
    if (!view_) {
        // The pane's window went with the sheet up (the application ended):
        // the stored list is settled all the same, so that no row made for a
        // sheet that never ended stays behind.
        auto stored = preferences_->shellProfiles();
        // Takes back the row made for this sheet, found by uid, so no half-made server stays
        // stored.
        if (!accepted) std::erase_if(stored, [&](const auto& p) { return p->uid == profile->uid; });
        preferences_->setShellProfiles(std::move(stored));
        return;
    }
    if (accepted) {
        saveList();
        // Resetting with the same objects makes the table reread values changed in place.
        serversArrayController_->setContent(serversArrayController_->arrangedObjects());
        selectRow(serversArrayController_->indexOfUID(profile->uid));
    } else {
        // The row the sheet was opened for, wherever it is now.
        const int row = serversArrayController_->indexOfUID(profile->uid);
        // Looked up by uid because rows may have moved or been reloaded while the sheet was open;
        // `removeProfileAtIndex` also saves.
        if (row >= 0) removeProfileAtIndex(row);
    }
}

void ServersPreferencesViewController::removeProfile() {
    const int index = focusedIndex();
    if (index < 0) return;
    const auto profile = serversArrayController_->arrangedObjects()[static_cast<std::size_t>(index)];
    WendleAlert alert;
    alert.style = WendleAlert::Style::warning;
    alert.messageText =
        tr("Are you sure you want to permanently delete server “%1”?").arg(qs(profile->name()));
    alert.informativeText = QStringLiteral("You can’t undo this action.");
    alert.buttons = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
    // FirstButton + 1 is the second button, Cancel, which returns with nothing removed.
    if (vySafeRunModal(alert, view()->window()) == WendleAlert::FirstButton + 1) return;

    // The row is removed and the list saved first, so the scan below sees only the servers that
    // remain.
    removeProfileAtIndex(index);
    // The last server on a host and port takes the host's key with it.
    bool shared = false;
    for (const auto& other : preferences_->shellProfiles())
        if (other->ssh_host == profile->ssh_host && other->ssh_port == profile->ssh_port) shared = true;
    // Looked up in the pane's own preferences, where the host was remembered.
    const std::int64_t port = profile->ssh_port.value_or(22);
    // A missing port counts as 22; ports outside 1 to 65535, such as 70000, skip the known-host
    // removal rather than being narrowed to 16 bits.
    if (!shared && port >= 1 && port <= 65535)
        preferences_->removeKnownHost(
            preferences_->getKnownHost(profile->ssh_host.value_or(""), static_cast<std::uint16_t>(port))
                .get());
}

void ServersPreferencesViewController::removeProfileAtIndex(int index) {
    serversArrayController_->removeObjectAtIndex(index);
    saveList();
    // Keeps whatever is still selected in view after the row goes.
    scrollToSelectedRow();
}

void ServersPreferencesViewController::importServers() {
    view();
    // Duplicates are judged against the list as it was before the import, not against entries
    // added earlier in this same import.
    const auto before = preferences_->shellProfiles();
    HalvexQtBackupWindow window(view_->window());
    bool added = false;
    VySSHBackupModule::sharedBackupModule().importWithClass(
        OrvikController::classDescription(), window,
        [this, &before, &added](const std::shared_ptr<MTLModel>& model) -> long {
            auto profile = std::dynamic_pointer_cast<OrvikController>(model);
            if (!profile) return VySSHBackupModule::Malformed;
            for (const auto& known : before)
                if (profile->isIdentical(*known)) return VySSHBackupModule::AlreadyExists;
            const auto name = profile->name();
            if (!name || name->empty() || !profile->ssh_host || profile->ssh_host->empty())
                return VySSHBackupModule::Malformed;
            // Appended at the end, unsaved until the finishing callback runs.
            serversArrayController_->insertObject(profile, serversArrayController_->rowCount());
            added = true;
            return VySSHBackupModule::Imported;
        },
        // The whole list is written once, not once an entry.
        [this, &added] {
            if (!added) return;
            saveList();
            // The last row is the most recently imported server.
            selectRow(serversArrayController_->rowCount() - 1);
            scrollToSelectedRow();
        });
}

void ServersPreferencesViewController::exportAllServers() {
    view();
    HalvexQtBackupWindow window(view_->window());
    // Copies the shared pointers of every row, in table order, into the export entries.
    VySSHBackupModule::Entries entries(serversArrayController_->arrangedObjects().begin(),
                                       serversArrayController_->arrangedObjects().end());
    VySSHBackupModule::sharedBackupModule().exportEntries(entries, window, "Server-Entries");
}
