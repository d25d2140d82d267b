/*
 * Edits one server profile, held in a HalvexSessionController, in a modal dialog. Small helper
 * functions build Qt controls that read their starting value from the profile by key and write
 * each user edit straight back through setValueForKey, so the profile changes while the user
 * types, not on OK. The constructors choose the profile: a new one, or a copy made by
 * VySSHDuplicateSessionController. loadWindow builds the window once and then runs windowDidLoad,
 * which fills the interface pop-up, watches for deleted private keys and only then puts the
 * options and proxy views into the connection stack. The fields sit in a SheetScrollArea whose
 * height is capped by the screen room left beside the buttons, and keepOnScreen pulls the dialog
 * back up whenever a show or resize pushes its bottom off the screen.
 */
#include "Halvex/Views/VySSHSettingsPanelController.h"

#include "Halvex/HalvexSessionController.h"
#include "Wendle/Views/DisclosureOptionViewController.h"
#include "Wendle/Views/WendleAlert.h"
#include "Wendle/Views/WendlePopover.h"
#include "Wendle/Views/WendleQtObservers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

// Installs the form on `view` with no top margin. Labels are right-aligned, and every field that
// is not fixed-size stretches to the form's width.
QFormLayout* formIn(QWidget* view) {
    auto* form = new QFormLayout(view);
    form->setContentsMargins(8, 0, 8, 8);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return form;
}

// Notification observed in windowDidLoad. Its userInfo names the deleted key under "key_id".
constexpr const char* kPrivateKeyDeletedNotification =
    "com.brimble.halvex.extras.privatekey.deleted.notification";

using Profile = std::shared_ptr<HalvexSessionController>;

// Two-way-enough bindings: each control starts from the profile's value and
// writes every user edit back through the profile's setter.
QLineEdit* textField(const Profile& profile, const std::string& key, QWidget* parent, bool secure = false) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromStdString(key + "TextField"));
    if (secure) field->setEchoMode(QLineEdit::Password);
    nlohmann::json value = profile->valueForKey(key);
    // A stored value that is not a string (null, a number) leaves the field empty. The profile
    // keeps that value until the user edits the field.
    if (value.is_string()) field->setText(QString::fromStdString(value.get<std::string>()));
    QObject::connect(field, &QLineEdit::textEdited, field, [profile, key](const QString& text) {
        // An emptied field stores JSON null rather than an empty string, so the key reads as
        // unset.
        profile->setValueForKey(key, text.isEmpty() ? nlohmann::json() : nlohmann::json(text.toStdString()));
    });
    return field;
}

QCheckBox* checkBox(const Profile& profile, const std::string& key, const QString& title, QWidget* parent) {
    auto* box = new QCheckBox(title, parent);
    box->setObjectName(QString::fromStdString(key + "CheckBox"));
    nlohmann::json value = profile->valueForKey(key);
    // A bool is used as it is. A number counts as checked when it is nonzero, so 1 checks and 0
    // clears. Any other type, null included, starts unchecked. Toggling always writes a JSON bool
    // back, so a key stored as a number becomes true or false after the first toggle.
    box->setChecked(value.is_boolean() ? value.get<bool>() : (value.is_number() && value.get<double>() != 0));
    QObject::connect(box, &QCheckBox::toggled, box,
                     [profile, key](bool checked) { profile->setValueForKey(key, checked); });
    return box;
}

QSpinBox* numberField(const Profile& profile, const std::string& key, int minimum, int maximum,
                      QWidget* parent) {
    auto* field = new QSpinBox(parent);
    field->setObjectName(QString::fromStdString(key + "Field"));
    field->setRange(minimum, maximum);
    nlohmann::json value = profile->valueForKey(key);
    // Clamping before the cast keeps huge stored numbers from overflowing int. Clamping only
    // affects display: a stored timeout of 900 shows as 600, and the profile keeps 900 until the
    // user changes the box. A non-number shows the range's minimum, because setRange pulls the
    // spin box's initial 0 into range.
    if (value.is_number())
        field->setValue(static_cast<int>(std::clamp<double>(value.get<double>(), minimum, maximum)));
    // Connected after the initial setValue, so loading the stored value writes nothing back.
    QObject::connect(field, &QSpinBox::valueChanged, field,
                     [profile, key](int number) { profile->setValueForKey(key, number); });
    return field;
}

// A port: empty while none is stored. Only a port from 1 to 65535 reaches the
// profile; an emptied field, or one that holds no such port, unsets it.
QLineEdit* portField(const Profile& profile, const std::string& key, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromStdString(key + "Field"));
    // The pattern allows the empty string and up to five digits, so 99999 can be typed. The edit
    // handler below then rejects anything above 65535.
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), field));
    field->setMaximumWidth(80);
    nlohmann::json value = profile->valueForKey(key);
    // Only an integer is shown. A port stored as a string or a float leaves the field empty.
    if (value.is_number_integer()) field->setText(QString::number(value.get<std::int64_t>()));
    QObject::connect(field, &QLineEdit::textEdited, field, [profile, key](const QString& text) {
        bool ok = false;
        // For example, "8080" stores 8080, while "0", "70000" or an empty field stores null. The
        // field can therefore show text the profile does not hold, which is why
        // validateProxyFields reads the field and not the profile.
        const int port = text.toInt(&ok);
        if (ok && port >= 1 && port <= 65535)
            profile->setValueForKey(key, port);
        else
            profile->setValueForKey(key, nullptr);
    });
    return field;
}

// Items are (title, stored value); the stored value is a number or a string.
QComboBox* popUp(const Profile& profile, const std::string& key,
                 const std::vector<std::pair<QString, nlohmann::json>>& items, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromStdString(key + "PopUp"));
    // The stored values live in a shared vector that the lambda captures, so they outlive this
    // function and stay matched to the item indexes.
    auto values = std::make_shared<std::vector<nlohmann::json>>();
    for (const auto& [title, value] : items) {
        box->addItem(title);
        values->push_back(value);
    }
    const nlohmann::json current = profile->valueForKey(key);
    // With no match, the box stays on its first item and nothing is written to the profile until
    // the user picks. When several items match, the last one wins.
    for (std::size_t i = 0; i < values->size(); ++i)
        if ((*values)[i] == current) box->setCurrentIndex(static_cast<int>(i));
    // activated fires only for user choices, not for the setCurrentIndex call above, so loading
    // writes nothing back.
    QObject::connect(box, &QComboBox::activated, box, [profile, key, values](int index) {
        if (index >= 0 && index < static_cast<int>(values->size()))
            profile->setValueForKey(key, (*values)[index]);
    });
    return box;
}

// What the window system adds above and below a window: its title bar and
// frame, which the window's own size does not count.
constexpr int kWindowFrameAllowance = 48;
// The least of the fields a sheet shows, however small the screen.
constexpr int kMinimumFieldsHeight = 160;

// The sheet's fields: as tall as they ask while that leaves the rest of the
// sheet on the screen, scrolling beyond. Each change of their size resizes
// the sheet.
class SheetScrollArea : public QScrollArea {
public:
    // `room` is called on every sizeHint, so the cap follows the current screen and button row.
    SheetScrollArea(std::function<int()> room, QWidget* parent)
        : QScrollArea(parent), room_(std::move(room)) {
        setObjectName(QStringLiteral("sheetScrollArea"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The fields take the keyboard; Tab brings each into view.
        setFocusPolicy(Qt::NoFocus);
    }

    QSize sizeHint() const override {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        const int frame = 2 * frameWidth();
        QSize size(content.width() + frame, content.height() + frame);
        // Example: fields asking 300 pixels with room 250 get 250, plus a vertical scroll bar's
        // width so the bar does not cover them. A room of 100 on a tiny screen is raised to the
        // 160 floor.
        const int room = std::max(room_(), kMinimumFieldsHeight);
        if (size.height() > room) {
            size.setHeight(room);
            size.rwidth() += verticalScrollBar()->sizeHint().width();
        }
        return size;
    }
    // Height is held at the floor so the dialog's fixed-size layout never squeezes the fields
    // below 160 pixels.
    QSize minimumSizeHint() const override { return {sizeHint().width(), kMinimumFieldsHeight}; }

protected:
    bool event(QEvent* event) override {
        // The fields' layout changed (a section opened, the methods changed):
        // the sheet asks for its size again.
        if (event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::event(event);
    }

private:
    std::function<int()> room_;
};

} // namespace

std::shared_ptr<HalvexSessionController>
VySSHDuplicateSessionController(const HalvexSessionController& profile) {
    // A copy that is not a HalvexSessionController contributes only its values, merged into a
    // default-constructed controller.
    auto copy = profile.duplicate();
    if (auto controller = std::dynamic_pointer_cast<HalvexSessionController>(copy)) return controller;
    auto controller = std::make_shared<HalvexSessionController>();
    controller->mergeValuesForKeysFromModel(*copy);
    return controller;
}

VySSHSettingsPanelController::VySSHSettingsPanelController(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("VySSHSettingsPanelController"));
}

VySSHSettingsPanelController::VySSHSettingsPanelController(InAddMode, QWidget* parent)
    : VySSHSettingsPanelController(parent) {
    // inEditMode_ stays false, so the OK button is retitled "Create" in windowDidLoad.
    sessionController_ = std::make_shared<HalvexSessionController>();
}

VySSHSettingsPanelController::VySSHSettingsPanelController(InEditMode, const Profile& profile,
                                                           QWidget* parent)
    : VySSHSettingsPanelController(parent) {
    inEditMode_ = true;
    // Only edit mode sets inEditMode_. The bound fields write into the copy, never into `profile`.
    sessionController_ = VySSHDuplicateSessionController(*profile);
}

VySSHSettingsPanelController::VySSHSettingsPanelController(InDuplicateMode, const Profile& profile,
                                                           QWidget* parent)
    : VySSHSettingsPanelController(parent) {
    sessionController_ = VySSHDuplicateSessionController(*profile);
}

VySSHSettingsPanelController::~VySSHSettingsPanelController() {
    // The QPointer is null if the subscription was already destroyed, which makes this delete a
    // no-op.
    delete privateKeyDeletedObserver_.data();
}

void VySSHSettingsPanelController::loadWindow() {
    if (loaded_) return;
    // Set before building, so a call back into loadWindow during buildWindow or windowDidLoad
    // returns at once.
    loaded_ = true;
    // The plain constructor sets no profile, and every binding helper dereferences it.
    if (!sessionController_) sessionController_ = std::make_shared<HalvexSessionController>();
    buildWindow();
    windowDidLoad();
}

void VySSHSettingsPanelController::buildWindow() {
    setWindowTitle(tr("Server"));
    setSizeGripEnabled(false);

    // The fields scroll on a screen too small for them; OK and Cancel stay
    // below them, on the screen. The stacks are made in their place: a
    // widget moved into a layout shows only later, after the sheet took its
    // size and place.
    auto* fields = new QWidget;
    fields->setObjectName(QStringLiteral("sheetFieldsView"));
    // Both stacks are children of `fields` from the start, so they are laid out when the dialog
    // first takes its size.
    basicStackView_ = new QWidget(fields);
    basicStackView_->setObjectName(QStringLiteral("basicStackView"));
    connectionStackView_ = new QWidget(fields);
    connectionStackView_->setObjectName(QStringLiteral("connectionStackView"));
    connectionStackLayout_ = new QVBoxLayout(connectionStackView_);
    connectionStackLayout_->setContentsMargins(0, 0, 0, 0);

    // buildOptionsView parents its view to connectionStackView_, so that stack must exist first.
    // The view joins the stack's layout only in windowDidLoad.
    optionsView_ = buildOptionsView();
    // The proxy form is built without a parent and handed to the disclosure controller, which
    // shows it under the "Proxy" heading.
    proxyViewController_ = new DisclosureOptionViewController(tr("Proxy"), buildProxyView(), this);
    proxyViewController_->view()->setObjectName(QStringLiteral("proxyView"));

    helpPopover_ = new WendlePopover(this);
    helpPopover_->setObjectName(QStringLiteral("helpPopover"));

    okButton_ = new QPushButton(tr("OK"), this);
    okButton_->setObjectName(QStringLiteral("okButton"));
    okButton_->setDefault(true);
    connect(okButton_, &QPushButton::clicked, this, [this] { ok(); });
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });

    connect(this, &QDialog::finished, this, [this](int code) {
        // completion_ is cleared before it is called. A completion that ends or restarts the sheet
        // therefore cannot make it run twice, and a dialog finished without beginSheet calls
        // nothing.
        if (auto done = std::exchange(completion_, nullptr)) done(code);
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);

    auto* stacks = new QVBoxLayout(fields);
    stacks->setContentsMargins(0, 0, 0, 0);
    stacks->addWidget(basicStackView_);
    stacks->addWidget(connectionStackView_);
    stacks->addStretch(1);
    auto* column = new QVBoxLayout(this);
    scrollArea_ = new SheetScrollArea(
        [this, column, buttons] {
            // The parent's screen is used because the dialog is placed over its parent. With no
            // screen at all, the fields take their full height.
            const QScreen* shown = parentWidget() ? parentWidget()->screen() : screen();
            if (!shown) return std::numeric_limits<int>::max();
            const QMargins margins = column->contentsMargins();
            // Example: 900 available, 48 for the frame, margins 11 and 11, spacing 6 and a
            // 30-pixel button row leave 900 − 48 − 22 − 6 − 30 = 794 pixels for the fields.
            return shown->availableGeometry().height() - kWindowFrameAllowance - margins.top() -
                   margins.bottom() - column->spacing() - buttons->sizeHint().height();
        },
        this);
    scrollArea_->setWidget(fields);
    column->addWidget(scrollArea_);
    column->addLayout(buttons);
    // With a fixed size constraint, the dialog's size follows the layout's size hint: it grows and
    // shrinks with the scroll area and cannot be resized by the user.
    column->setSizeConstraint(QLayout::SetFixedSize);
}

QWidget* VySSHSettingsPanelController::buildOptionsView() {
    // Each control reads its key only once, here. Later changes made to the profile elsewhere are
    // not shown in the fields.
    const Profile& p = sessionController_;
    auto* view = new QWidget(connectionStackView_);
    view->setObjectName(QStringLiteral("optionsView"));
    auto* form = formIn(view);
    form->addRow(tr("Name:"), textField(p, "name", view));
    form->addRow(tr("Comment:"), textField(p, "comment", view));
    interfacePopUp_ = new QComboBox(view);
    interfacePopUp_->setObjectName(QStringLiteral("connect_interfacePopUp"));
    form->addRow(tr("Network interface:"), interfacePopUp_);
    form->addRow(
        tr("Address family:"),
        popUp(p, "address_familly", {{tr("IPv4"), 0}, {tr("IPv6"), 1}, {tr("IPv4 and IPv6"), 2}}, view));
    form->addRow(tr("Connection timeout (seconds):"), numberField(p, "connection_timeout", 1, 600, view));
    form->addRow(tr("Connection attempts:"), numberField(p, "connection_attempts", 1, 999, view));
    form->addRow(tr("Keep-alive count:"), numberField(p, "server_alive_count_max", 0, 100, view));
    form->addRow(tr("Ciphers:"), textField(p, "ciphers", view));
    form->addRow(tr("Host key algorithms:"), textField(p, "hostkey_algorithms", view));
    form->addRow(tr("Key exchange algorithms:"), textField(p, "key_exchange_algorithms", view));
    // Runs after the line-edit rows are added, so the placeholder reaches the ciphers and the two
    // algorithm fields. Name and comment are skipped, and the interface pop-up is a combo box, so
    // the search does not find it.
    for (auto* field : view->findChildren<QLineEdit*>())
        if (field->objectName() != QLatin1String("nameTextField") &&
            field->objectName() != QLatin1String("commentTextField"))
            field->setPlaceholderText(tr("the library's defaults"));
    form->addRow(QString(), checkBox(p, "compression", tr("Compression"), view));
    form->addRow(QString(), checkBox(p, "strict_hostkey_checking", tr("Strict host key checking"), view));
    form->addRow(QString(), checkBox(p, "check_host_ip", tr("Check host IP address"), view));
    form->addRow(QString(), checkBox(p, "auto_connect", tr("Connect at launch"), view));
    return view;
}

QWidget* VySSHSettingsPanelController::buildProxyView() {
    const Profile& p = sessionController_;
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("proxyDisclosedView"));
    auto* form = formIn(view);
    form->addRow(QString(), checkBox(p, "proxy_command", tr("Connect through a proxy"), view));
    std::vector<std::pair<QString, nlohmann::json>> types;
    // Proxy types are stored by position, so a stored 1 selects whichever name is second in this
    // list.
    const auto names = p->storedProxyTypeNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        types.emplace_back(QString::fromStdString(names[i]), static_cast<std::int64_t>(i));
    form->addRow(tr("Type:"), popUp(p, "proxy_command_type", types, view));
    form->addRow(tr("Host:"), textField(p, "proxy_command_host", view));
    // Kept so validateProxyFields can read the port as typed.
    proxyPortField_ = portField(p, "proxy_command_port", view);
    form->addRow(tr("Port:"), proxyPortField_);
    form->addRow(QString(),
                 checkBox(p, "proxy_command_auth", tr("The proxy asks for a user name and password"), view));
    form->addRow(tr("User:"), textField(p, "proxy_command_username", view));
    form->addRow(tr("Password:"), textField(p, "proxy_command_password", view, true));
    return view;
}

void VySSHSettingsPanelController::windowDidLoad() {
    interfaces_ = VyNetworkInterface::allAvailableInterfaces();
    interfacePopUp_->clear();
    // The first item, Automatic, carries HalvexSessionModel::AutomaticNetworkInterface as its
    // data. Each interface uses its BSD name as both title and data.
    interfacePopUp_->addItem(tr("Automatic"),
                             QString::fromLatin1(HalvexSessionModel::AutomaticNetworkInterface));
    for (const auto& interface : interfaces_)
        interfacePopUp_->addItem(QString::fromStdString(interface.BSDName()),
                                 QString::fromStdString(interface.BSDName()));
    const QString chosen = QString::fromStdString(sessionController_->connect_interface.value_or(""));
    // A stored interface that is not in the list leaves the pop-up on Automatic, and nothing is
    // written to the profile.
    if (int index = interfacePopUp_->findData(chosen); index >= 0) interfacePopUp_->setCurrentIndex(index);
    connect(interfacePopUp_, &QComboBox::activated, this, [this](int index) {
        sessionController_->setValueForKey("connect_interface",
                                           interfacePopUp_->itemData(index).toString().toStdString());
    });

    // Never show a key that no longer exists.
    if (sessionController_->private_key && !sessionController_->privateKey())
        sessionController_->setValueForKey("private_key", nullptr);

    // The observer holds the profile weakly, so it does not keep the profile alive. A notification
    // without a non-empty "key_id" string is ignored.
    std::weak_ptr<HalvexSessionController> weakProfile = sessionController_;
    privateKeyDeletedObserver_ = observeNotification(
        this, kPrivateKeyDeletedNotification, [weakProfile](const Notification& notification) {
            auto profile = weakProfile.lock();
            if (!profile || !notification.userInfo.is_object()) return;
            auto keyId = notification.userInfo.find("key_id");
            if (keyId == notification.userInfo.end() || !keyId->is_string() ||
                keyId->get<std::string>().empty())
                return;
            if (profile->private_key == keyId->get<std::string>())
                profile->setValueForKey("private_key", nullptr);
        });

    // Add and duplicate modes.
    if (!inEditMode_) okButton_->setText(tr("Create"));

    connectionStackLayout_->setSpacing(0);
    // Placed at load time. A subclass's windowDidLoad runs this one first and then fills
    // basicStackView.
    connectionStackLayout_->addWidget(optionsView_, 0, Qt::AlignTop);
    connectionStackLayout_->addWidget(proxyViewController_->view(), 0, Qt::AlignTop);
}

bool VySSHSettingsPanelController::validateProxyFields() {
    // Lets a subclass ask before the sheet was ever shown: loading creates proxyPortField_.
    loadWindow();
    // With the proxy off or unset, any port is accepted.
    if (!sessionController_->proxy_command.value_or(false)) return true;
    bool ok = false;
    const int port = proxyPortField_->text().toInt(&ok);
    if (ok && port >= 1 && port <= 65535) return true;
    WendleAlert alert;
    alert.style = WendleAlert::Style::warning;
    alert.messageText = tr("The proxy port must be a number from 1 to 65535.");
    alert.informativeText = tr("Enter the port of the proxy this server is reached through, or turn the "
                               "proxy off.");
    vySafeRunModal(alert, this);
    // The alert comes first; afterwards the section opens and the port field takes focus, so the
    // user lands on the bad value.
    proxyViewController_->setDisclosed(true);
    proxyPortField_->setFocus(Qt::OtherFocusReason);
    return false;
}

void VySSHSettingsPanelController::showEvent(QShowEvent* event) {
    // The sheet takes the fields' size as it is now (a subclass filled them
    // after they were first measured) before it is placed over its parent.
    scrollArea_->updateGeometry();
    // activate applies the size before QDialog::showEvent places the dialog over its parent.
    layout()->activate();
    QDialog::showEvent(event);
    keepOnScreen();
}

void VySSHSettingsPanelController::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    keepOnScreen();
}

void VySSHSettingsPanelController::keepOnScreen() {
    // Placed over its parent, or grown (a section opened), the sheet keeps
    // its bottom, OK and Cancel, on its screen.
    const QScreen* shown = screen();
    if (!isVisible() || !shown) return;
    const QRect room = shown->availableGeometry();
    QRect frame = frameGeometry();
    // Example: screen room ending at 1000 and a frame from 800 to 1100 moves the frame to
    // 700–1000. A frame taller than the room keeps its top on screen instead, leaving the title
    // bar reachable.
    if (frame.bottom() <= room.bottom()) return;
    frame.moveBottom(room.bottom());
    if (frame.top() < room.top()) frame.moveTop(room.top());
    move(frame.topLeft());
}

void VySSHSettingsPanelController::beginSheet(QWidget* parent, std::function<void(int)> completion) {
    loadWindow();
    completion_ = std::move(completion);
    // setParent replaces the window flags, so Qt::Dialog is passed again to keep the sheet a
    // separate window rather than a child widget.
    if (parent) setParent(parent->window(), windowFlags() | Qt::Dialog);
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // open() returns at once. The result arrives later through finished and the completion.
    open();
}

void VySSHSettingsPanelController::endSheet(int returnCode) {
    // done emits finished, which passes returnCode to the completion.
    done(returnCode);
}

void VySSHSettingsPanelController::reject() {
    // QDialog::reject is not called, so Escape and the close button do not close the dialog
    // themselves. Closing is left to cancel().
    cancel();
}

void VySSHSettingsPanelController::showHelpPopover(QAbstractButton* sender) {
    if (!sender) return;
    // A new helper view is built on each call from the sender's "alternateTitle" property.
    helpPopover_->setContentWidget(
        new VyPopoverHelperViewController(sender->property("alternateTitle").toString()));
    helpPopover_->showRelativeToRect(QRect(), sender, WendlePopover::Edge::right);
}
