// The General pane's font sheet and the keyboard pane's storage, over
// scratch preferences; the sheet's font reaching an open page.

#include "MainWindowTestSupport.h"

#include "Foundation/NotificationCenter.h"
#include "Rellum/RellumKeyMapModel.h"
#include "Rellum/View/RellumQtFont.h"
#include "app/GeneralPreferencesViewController.h"
#include "app/KeyboardPreferencesViewController.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

#include <cmath>
#include <limits>

using namespace app_test;

namespace {

// Every "OrvikFontDidChange" while it lives, with what the preferences held
// when it came.
struct FontNotices {
    // What one notice carried, together with the stored family and size read when the notice
    // arrived.
    struct Notice {
        std::shared_ptr<const RellumFont> font;
        std::string storedFamily;
        double storedSize = 0;
    };
    std::vector<Notice> notices;
    ObservationToken token;
    explicit FontNotices(OrvikPreferences& prefs) {
        // The handler captures prefs by reference, so the preferences must outlive this object.
        // Its token is kept in the token member.
        token = NotificationCenter::defaultCenter().addObserver(
            OrvikFontDidChangeNotification, [this, &prefs](const Notification& n) {
                Notice notice;
                // The pointer form of any_cast gives null when the object holds another type, and
                // font then stays null.
                if (auto* font = std::any_cast<std::shared_ptr<const RellumFont>>(&n.object))
                    notice.font = *font;
                // Reading the preferences inside the handler records what was stored when the
                // notice arrived, which shows whether values were stored before posting.
                notice.storedFamily = prefs.defaultFontFamily();
                notice.storedSize = prefs.defaultFontSize();
                notices.push_back(notice);
            });
    }
};

// Members are built in declaration order: the scratch directory, then preferences over it, then
// the pane over those preferences.
struct PaneHarness {
    Scratch dir;
    std::shared_ptr<OrvikPreferences> prefs = scratchPreferences(dir);
    GeneralPreferencesViewController pane{prefs};
    QWidget* view = nullptr;
    PaneHarness() {
        // Builds the pane's view, shows it and pumps events so that later findChild calls and
        // visibility checks see live widgets.
        view = pane.view();
        view->show();
        pumpEvents();
    }
    template <class T>
    T* panel(const char* name) {
        // Looks up a child of the font sheet by object name, giving null when there is none.
        return pane.fontPanel()->findChild<T*>(QString::fromLatin1(name));
    }
    void click(const char* name) {
        auto* button = panel<QPushButton>(name);
        // A failed ASSERT here returns only from click, not from the calling test.
        ASSERT_NE(button, nullptr) << name;
        button->click();
        pumpEvents();
    }
    void openSheet() {
        // Opens the sheet through its button, as a user would, and then requires the sheet to be
        // shown.
        view->findChild<QPushButton*>(QStringLiteral("openFontPanel"))->click();
        pumpEvents();
        ASSERT_TRUE(pane.fontPanel()->isVisible());
    }
};

} // namespace

TEST(GeneralPane, IsTheGeneralPaneWithItsSheetAndFields) {
    PaneHarness h;
    EXPECT_EQ(h.pane.identifier(), "GeneralPreferences");
    EXPECT_EQ(h.pane.toolbarItemLabel(), "General");
    EXPECT_FALSE(h.pane.hasResizableWidth());
    EXPECT_FALSE(h.pane.hasResizableHeight());
    ASSERT_NE(h.pane.fontPanel(), nullptr);
    EXPECT_EQ(h.pane.fontPanel()->objectName(), "fontPanel");
    EXPECT_EQ(h.pane.fontPanel()->windowModality(), Qt::WindowModal);
    EXPECT_NE(h.panel<QComboBox>("fontFamily"), nullptr);
    EXPECT_NE(h.panel<QSpinBox>("fontSize"), nullptr);
    // A fresh store: the defaults, named by the family pages draw ("Menlo" is
    // not installed here), while "Menlo" stays stored.
    const QString drawn = QString::fromStdString(RellumQtFont::fontWithName("Menlo", 16)->familyName());
    EXPECT_NE(drawn, "Menlo");
    EXPECT_EQ(h.view->findChild<QLabel*>(QStringLiteral("fontDescription"))->text(), drawn + ", 16 pt");
    EXPECT_EQ(h.prefs->defaultFontFamily(), "Menlo");
}

TEST(GeneralPane, SizesLoseTheirFraction) {
    // wholePoints truncates toward zero. Negative values and NaN give 0, and values beyond the
    // range give the uint64 maximum.
    EXPECT_EQ(GeneralPreferencesViewController::wholePoints(16.0), 16u);
    EXPECT_EQ(GeneralPreferencesViewController::wholePoints(12.5), 12u);
    EXPECT_EQ(GeneralPreferencesViewController::wholePoints(13.7), 13u);
    EXPECT_EQ(GeneralPreferencesViewController::wholePoints(0.9), 0u);
    EXPECT_EQ(GeneralPreferencesViewController::wholePoints(-3), 0u);
    EXPECT_EQ(GeneralPreferencesViewController::wholePoints(std::nan("")), 0u);
    EXPECT_EQ(GeneralPreferencesViewController::wholePoints(1e300),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(GeneralPane, ConfirmingStoresWholePointsThenPostsOnce) {
    PaneHarness h;
    // A stored 13.7 shows as 13 in the sheet, and confirming stores 13.0.
    h.prefs->setDefaultFontSize(13.7);
    h.prefs->setDefaultFontFamily("Menlo");
    FontNotices notices(*h.prefs);
    h.openSheet();
    EXPECT_EQ(h.pane.fontSize(), 13u);
    EXPECT_EQ(h.panel<QSpinBox>("fontSize")->value(), 13);
    EXPECT_EQ(h.panel<QComboBox>("fontFamily")->currentText(), "Menlo");
    // Opening the sheet posts nothing.
    EXPECT_TRUE(notices.notices.empty());

    h.click("fontPanelOK");
    EXPECT_FALSE(h.pane.fontPanel()->isVisible());
    EXPECT_EQ(h.prefs->defaultFontSize(), 13.0);
    EXPECT_EQ(h.prefs->defaultFontFamily(), "Menlo");
    ASSERT_EQ(notices.notices.size(), 1u);
    // Both values were stored before the notice went out.
    EXPECT_EQ(notices.notices[0].storedSize, 13.0);
    EXPECT_EQ(notices.notices[0].storedFamily, "Menlo");
    ASSERT_NE(notices.notices[0].font, nullptr);
    // The posted font has the confirmed size.
    EXPECT_EQ(notices.notices[0].font->pointSize(), 13.0);
    EXPECT_EQ(h.view->findChild<QLabel*>(QStringLiteral("fontDescription"))->text(),
              RellumQtFont::resolvedFamilyName("Menlo") + ", 13 pt");
}

TEST(GeneralPane, EditsInTheSheetAreStoredOnOKAndForgottenOnCancel) {
    PaneHarness h;
    const auto& families = OrvikPreferences::builtinFontNames();
    ASSERT_FALSE(families.empty());
    // The last listed fixed-pitch family is used as the edited value.
    const QString family = QString::fromStdString(families.back());
    FontNotices notices(*h.prefs);

    h.openSheet();
    h.panel<QComboBox>("fontFamily")->setCurrentText(family);
    h.panel<QSpinBox>("fontSize")->setValue(21);
    // Cancel closes the sheet without storing the edits or posting.
    h.click("fontPanelCancel");
    EXPECT_FALSE(h.pane.fontPanel()->isVisible());
    EXPECT_TRUE(notices.notices.empty());
    EXPECT_EQ(h.prefs->defaultFontFamily(), "Menlo");
    EXPECT_EQ(h.prefs->defaultFontSize(), 16.0);

    // Escape is Cancel too; the next opening starts from what is stored.
    h.openSheet();
    EXPECT_EQ(h.pane.fontSize(), 16u);
    EXPECT_EQ(h.pane.fontFamily(), "Menlo");
    // QDialog::reject is the slot that Escape triggers.
    h.pane.fontPanel()->reject();
    pumpEvents();
    EXPECT_TRUE(notices.notices.empty());

    h.openSheet();
    h.panel<QComboBox>("fontFamily")->setCurrentText(family);
    h.panel<QSpinBox>("fontSize")->setValue(21);
    h.click("fontPanelOK");
    // OK stores both edits and posts one notice whose font has the chosen family.
    EXPECT_EQ(h.prefs->defaultFontFamily(), family.toStdString());
    EXPECT_EQ(h.prefs->defaultFontSize(), 21.0);
    ASSERT_EQ(notices.notices.size(), 1u);
    ASSERT_NE(notices.notices[0].font, nullptr);
    EXPECT_EQ(QString::fromStdString(notices.notices[0].font->familyName()), family);
}

TEST(GeneralPane, AFamilyThatIsNotInstalledIsStoredAndPostedWithoutAFont) {
    PaneHarness h;
    FontNotices notices(*h.prefs);
    h.openSheet();
    // Typed text is accepted as the family even when no such family is installed.
    h.panel<QComboBox>("fontFamily")->setCurrentText(QStringLiteral("No Such Family Anywhere"));
    h.click("fontPanelOK");
    EXPECT_EQ(h.prefs->defaultFontFamily(), "No Such Family Anywhere");
    ASSERT_EQ(notices.notices.size(), 1u);
    // The notice still goes out, but without a font object.
    EXPECT_EQ(notices.notices[0].font, nullptr);
}

TEST(GeneralPane, AStoredSizeOutsideTheMenusBoundsOpensAsTheNearerBound) {
    for (const auto& [stored, shown] : std::vector<std::pair<double, int>>{{0.5, 10}, {100000, 28}}) {
        PaneHarness h;
        // Sizes are written through the setter, outside the sheet's 10 to 28 range.
        h.prefs->setDefaultFontSize(stored);
        h.openSheet();
        EXPECT_EQ(h.pane.fontSize(), static_cast<std::uint64_t>(shown));
        EXPECT_EQ(h.panel<QSpinBox>("fontSize")->value(), shown);
        // The sheet offers no size outside them either.
        EXPECT_EQ(h.panel<QSpinBox>("fontSize")->minimum(), 10);
        EXPECT_EQ(h.panel<QSpinBox>("fontSize")->maximum(), 28);
        h.click("fontPanelOK");
        // Confirming stores the shown bound, not the original value.
        EXPECT_EQ(h.prefs->defaultFontSize(), shown);
    }
}

TEST(GeneralPane, APageOpensAtTheBoundedStoredSize) {
    WindowHarness w({storedServer("alpha")});
    // Written straight into the defaults, bypassing the setter, as an edited file would be.
    w.prefs->userDefaults()->setObject("default_text_size", 100000);
    w.connect(0);
    ASSERT_EQ(w.terminals().size(), 1u);
    // The page uses the clamped size, 28.
    EXPECT_EQ(w.terminals()[0]->pageFont()->pointSize(), 28.0);
}

TEST(GeneralPane, TheConfirmedFontReachesOpenPages) {
    WindowHarness w({storedServer("alpha")});
    w.connect(0);
    ASSERT_EQ(w.terminals().size(), 1u);
    GeneralPreferencesViewController pane(w.prefs);
    // The controller's methods are called directly, without the sheet's buttons.
    pane.openFontPanel();
    pane.setFontSize(19);
    pane.fontPanelOK();
    pumpEvents();
    EXPECT_EQ(w.terminals()[0]->pageFont()->pointSize(), 19.0);
    // Cancelled: the page keeps it.
    pane.openFontPanel();
    pane.setFontSize(11);
    pane.fontPanelCancel();
    pumpEvents();
    // A cancelled edit sends nothing, so the page keeps 19.
    EXPECT_EQ(w.terminals()[0]->pageFont()->pointSize(), 19.0);
}

TEST(KeyboardPane, ShowsTheStoredMappingsAndWritesEveryChangeAtOnce) {
    Scratch dir;
    auto prefs = scratchPreferences(dir);
    auto stored = std::make_shared<RellumKeyMapModel>();
    stored->setKeycode(0xF705);
    stored->setModifier(0x20000);
    stored->setSendtext("\\e[A");
    prefs->setKeyMappings({stored});

    KeyboardPreferencesViewController pane(prefs);
    EXPECT_EQ(pane.identifier(), "KeyboardPreferences");
    EXPECT_FALSE(pane.toolbarItemImage().isNull());
    // view() is called before rowCount is read, and the row count then shows the one stored
    // mapping.
    pane.view();
    ASSERT_EQ(pane.keyMappingsArrayController()->rowCount(), 1);

    // Adds a mapping and confirms it, pumping events after each step.
    pane.addKeyMap();
    pumpEvents();
    pane.ok();
    pumpEvents();
    // Written through at once: a second preferences object over the same
    // file reads both.
    auto reread = scratchPreferences(dir);
    ASSERT_EQ(reread->keyMappings().size(), 2u);
    EXPECT_TRUE(prefs->userDefaults()->objectForKey(OrvikPreferences::KeyMappingsKey).has_value());
    std::set<std::uint64_t> keycodes;
    for (const auto& mapping : reread->keyMappings())
        keycodes.insert(mapping->keycode());
    // The added mapping carries keycode 0xF704, next to the stored 0xF705.
    EXPECT_EQ(keycodes, (std::set<std::uint64_t>{0xF704, 0xF705}));
}
