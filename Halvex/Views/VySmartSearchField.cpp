/*
 * Implements a search line edit with a leading magnifier button and a trailing clear button. The
 * magnifier pops up a menu of recent searches; the clear button shows only while the field holds
 * text. A companion cell object keeps the recent searches, most recent first and capped at a
 * maximum, and holds the menu template. Before each popup the cell rebuilds the recent entries
 * inside that template. Pressing Return or picking a recent search records the text in the cell
 * and emits searchAction; user edits go out through textDidChange.
 */
#include "Halvex/Views/VySmartSearchField.h"

#include "Halvex/Views/VyMenu.h"
#include "Wendle/Views/WendleWidgets.h"

#include <QAction>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

namespace {

// A magnifier with a small arrow: the field's menu button.
QIcon searchMenuIcon(const QColor& color) {
    // The canvas is 20 wide so a drop-down arrow fits to the right of the 16-pixel-high lens.
    QPixmap pixmap(20, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6));
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    p.drawLine(QPointF(9.5, 9.5), QPointF(13.5, 13.5));
    // A closed triangle, filled with the stroke colour, points down beside the lens handle.
    QPainterPath arrow;
    arrow.moveTo(14.5, 6);
    arrow.lineTo(19.5, 6);
    arrow.lineTo(17, 9);
    arrow.closeSubpath();
    p.fillPath(arrow, color);
    return QIcon(pixmap);
}

} // namespace

VySmartSearchFieldCell::VySmartSearchFieldCell(QObject* parent) : QObject(parent) {}

void VySmartSearchFieldCell::setMaximumRecents(int count) {
    // Negative counts are clamped to zero. Shrinking the limit trims from the end, where the
    // oldest searches sit: five recents with a new maximum of 3 keep the first three.
    maximumRecents_ = std::max(0, count);
    while (recentSearches_.size() > maximumRecents_)
        recentSearches_.removeLast();
}

void VySmartSearchFieldCell::setRecentSearches(const QStringList& searches) {
    // mid(0, maximumRecents_) keeps at most the first maximumRecents_ entries. With a limit of
    // zero the list comes out empty.
    recentSearches_ = searches.mid(0, maximumRecents_);
}

void VySmartSearchFieldCell::addRecentSearch(const QString& text) {
    // Empty text is ignored, and nothing is recorded while the limit is zero.
    if (text.isEmpty() || maximumRecents_ == 0) return;
    // Removing every copy before prepending moves a repeated search to the front instead of
    // listing it twice: [b, a] plus "a" becomes [a, b].
    recentSearches_.removeAll(text);
    recentSearches_.prepend(text);
    while (recentSearches_.size() > maximumRecents_)
        recentSearches_.removeLast();
}

void VySmartSearchFieldCell::setSearchMenuTemplate(VyMenu* menu) {
    // Passing the menu already held keeps it alive. A different menu schedules the old one for
    // deletion.
    if (searchMenuTemplate_ && searchMenuTemplate_ != menu) searchMenuTemplate_->deleteLater();
    searchMenuTemplate_ = menu;
    // The tracked recent actions were inserted into the previous menu, so they no longer apply to
    // the new template.
    recentItems_.clear();
}

void VySmartSearchFieldCell::updateRecentsItems() {
    VyMenu* menu = searchMenuTemplate_;
    if (!menu) return;
    // The actions added by the previous popup are removed and deleted first, so entries do not
    // pile up across popups.
    for (QAction* item : recentItems_) {
        menu->removeAction(item);
        item->deleteLater();
    }
    recentItems_.clear();
    // Visibility is decided by tag: the recents title and the clear item show only when there are
    // recents, and the no-recents item shows only when there are none.
    const bool hasRecents = !recentSearches_.isEmpty();
    for (QAction* item : menu->actions()) {
        switch (VyMenu::tag(item)) {
        case RecentsTitleMenuItemTag:
        case ClearRecentsMenuItemTag:
            item->setVisible(hasRecents);
            break;
        case NoRecentsMenuItemTag:
            item->setVisible(!hasRecents);
            break;
        case RecentsMenuItemTag: {
            // The template's item marks the place; the searches stand in for it.
            item->setVisible(false);
            // Each search is inserted before the hidden placeholder, so the entries appear in list
            // order at the placeholder's place.
            for (const QString& text : recentSearches_) {
                // Shown as typed: an '&' is no mnemonic.
                auto* recent = new QAction(wendle_menuItemTitle(text), menu);
                // The text is captured by value, so later changes to the recent list do not alter
                // what this action emits.
                connect(recent, &QAction::triggered, this, [this, text] { emit recentSearchChosen(text); });
                menu->insertAction(item, recent);
                recentItems_.append(recent);
            }
            break;
        }
        default:
            break;
        }
    }
}

VySmartSearchField::VySmartSearchField(QWidget* parent)
    : QLineEdit(parent), cell_(new VySmartSearchFieldCell(this)) {
    setObjectName(QStringLiteral("searchField"));
    setPlaceholderText(tr("Search"));
    // The icon colour is read from the placeholder-text colour once, at construction. A later
    // palette change does not redraw it.
    searchButton_ = addAction(searchMenuIcon(palette().color(QPalette::PlaceholderText)), LeadingPosition);
    searchButton_->setObjectName(QStringLiteral("searchButton"));
    searchButton_->setToolTip(tr("Recent searches and smart groups"));
    cancelButton_ =
        addAction(style()->standardIcon(QStyle::SP_LineEditClearButton, nullptr, this), TrailingPosition);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setVisible(false);

    connect(searchButton_, &QAction::triggered, this, &VySmartSearchField::popUpSearchMenu);
    connect(cancelButton_, &QAction::triggered, this, &VySmartSearchField::cancelButtonClicked);
    connect(this, &QLineEdit::textChanged, this,
            [this](const QString& text) { cancelButton_->setVisible(!text.isEmpty()); });
    // textEdited fires only on user edits, so filling the field from a recent search does not emit
    // textDidChange.
    connect(this, &QLineEdit::textEdited, this, &VySmartSearchField::textDidChange);
    connect(this, &QLineEdit::returnPressed, this, &VySmartSearchField::performSearchAction);
    connect(cell_, &VySmartSearchFieldCell::recentSearchChosen, this, [this](const QString& text) {
        // The chosen text fills the field before the search runs, and the search then moves it to
        // the front of the recents.
        setText(text);
        performSearchAction();
    });
}

void VySmartSearchField::performSearchAction() {
    // The text is recorded before the signal goes out. addRecentSearch ignores empty text.
    cell_->addRecentSearch(text());
    emit searchAction();
}

void VySmartSearchField::popUpSearchMenu() {
    VyMenu* menu = cell_->searchMenuTemplate();
    // Without a template, the magnifier button does nothing.
    if (!menu) return;
    cell_->updateRecentsItems();
    // The menu opens at the field's bottom-left corner, mapped to screen coordinates.
    menu->popup(mapToGlobal(QPoint(0, height())));
}
