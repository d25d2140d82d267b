/*
 * A Qt widget that draws a terminal's text storage and turns keyboard, mouse, wheel, drop, paste
 * and input-method events into bytes for the terminal. The storage and its line index are attached
 * with setTextStorage, and later edits reach the view through textStorageDidEdit, which keeps the
 * selection on the text it covered. paintEvent lays out each visible line with layoutLine into
 * Pieces that point into a cache of CellStyles keyed by attribute object, and draws backgrounds,
 * selection, cursor, text and any composition in that order. Input first goes to the key and mouse
 * helpers, which follow the modes taken from the context; only when they produce no bytes does the
 * view select, scroll or paste on its own. The selection is an anchor and a moving end in storage
 * offsets, topLine_ is the document line shown in the top row, and detachTerminal clears the
 * terminal, storage and line pointers, after which input and painting do nothing.
 */
#include "Rellum/View/RellumTextView.h"

#include "Rellum/Categories/NSString+Rellum.h"
#include "Rellum/RellumKeyCodes.h"
#include "Rellum/RellumPaste.h"
#include "Rellum/RellumTerminal.h"
#include "Rellum/View/RellumQtFont.h"
#include "Rellum/View/RellumStorageLineIndex.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// fromRgbF takes each component as a fraction of 1, so the RellumColor components pass through
// unscaled.
QColor qColor(const RellumColor& c) {
    return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha);
}

// Used before each contrast calculation, so a partly or fully transparent theme colour never
// yields a transparent cursor or text colour.
RellumColor opaque(const RellumColor& c) {
    return c.colorWithAlphaComponent(1);
}

// The zero-width joiner and the variation selectors FE00 to FE0F count as marks together with the
// three Unicode mark categories, so layoutLine folds them into the cell before them instead of
// giving them a column.
bool isMark(char32_t cp) {
    if (cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F)) return true;
    switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// Goes through QString to turn UTF-16 into the UTF-8 that std::string carries here.
std::string toUTF8(const std::u16string& s) {
    return QString::fromUtf16(s.data(), qsizetype(s.size())).toStdString();
}

// Box drawing and block elements, which are meant to fill their cells.
bool isCellFillingGlyph(char16_t c) {
    // U+2500 to U+257F are Box Drawing and U+2580 to U+259F Block Elements; paintEvent tests only
    // the first code unit of a cell.
    return c >= 0x2500 && c <= 0x259F;
}

// Besides letters and digits, underscore, hyphen, dot, slash and tilde count, so a double click on
// a path such as ~/src/main.cpp selects all of it.
bool isWordCharacter(char16_t c) {
    return QChar(c).isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.' || c == u'/' || c == u'~';
}

} // namespace

// Used while the view has user focus; paintEvent switches to the secondary selection colour when
// it does not.
QColor RellumTextView::selectedTextBackgroundColor() {
    return QColor::fromRgbF(46 / 255.0f, 89 / 255.0f, 148 / 255.0f, 0.85f);
}

// The find field is a child that stays hidden until showFindInterface; the view keeps a raw
// pointer to it and Qt's parent ownership deletes it.
RellumTextView::RellumTextView(RellumTerminal* terminal, QWidget* parent)
    : QWidget(parent), terminal_(terminal) {
    setObjectName(QStringLiteral("textView"));
    // StrongFocus lets both clicks and Tab give the view focus.
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute Qt sends no inputMethodEvent and asks no inputMethodQuery.
    setAttribute(Qt::WA_InputMethodEnabled);
    // Needed for Qt to deliver the drag and drop events handled below.
    setAcceptDrops(true);
    // Motion without a button is reported when the host asks for all motion.
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    // The font of cells whose attributes and context give no Qt font, and the font reported to
    // input methods.
    fallbackFont_ = QFont(RellumQtFont::resolvedFamilyName(RellumQtFont::DefaultFontName));
    fallbackFont_.setPointSizeF(RellumQtFont::DefaultPointSize);
    // Kerning would shift glyphs off the cell grid.
    fallbackFont_.setKerning(false);

    findField_ = new QLineEdit(this);
    findField_->setObjectName(QStringLiteral("findField"));
    findField_->setPlaceholderText(QStringLiteral("Find"));
    findField_->hide();
    // Lets eventFilter take Escape and Return in the find field before the field handles them.
    findField_->installEventFilter(this);
    // textEdited fires for user typing only, not for programmatic setText.
    connect(findField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Incremental: look again from the start of the current match.
        const RellumRange selected = selectedRange();
        // Collapsing the selection to its start makes the forward search begin at the current
        // match: with "ab" found at offset 10, typing "abc" searches from 10 again and keeps the
        // match in place if it still fits.
        setSelectedRange({selected.location, 0});
        if (!text.isEmpty()) findString(text);
    });
}

RellumTextView::~RellumTextView() = default;

// After this, key and mouse handlers return at once because terminal_ is null, painting stops
// because storage_ is null, and the style cache is emptied so it no longer holds attribute objects
// of the old storage.
void RellumTextView::detachTerminal() {
    terminal_ = nullptr;
    storage_ = nullptr;
    lines_ = nullptr;
    styles_.clear();
}

// ---- Storage and snapshot ----

void RellumTextView::setTextStorage(RellumTextStorage* storage, const RellumStorageLineIndex* lines) {
    // Attaching a storage places an empty selection at its end and scrolls to the bottom; a null
    // storage gives offset 0.
    storage_ = storage;
    lines_ = lines;
    const uint64_t end = storage ? storage->length() : 0;
    selectionAnchor_ = selectionEnd_ = end;
    selecting_ = false;
    scrollToBottom();
    update();
}

void RellumTextView::textStorageDidEdit(RellumRange editedRange, int64_t changeInLength,
                                        uint64_t droppedFromFront, uint64_t unchangedEnd) {
    // editedRange is in the new text, so the old end is its end minus the change: a range {10, 5}
    // that grew by 3 covered old offsets 10 to 12, giving oldEnd 12.
    const int64_t oldEnd = int64_t(editedRange.end()) - changeInLength;
    const RellumRange selected = selectedRange();
    // When old lines were trimmed from the front, a selection wholly inside the text that survived
    // moves back by the trimmed length: with 40 dropped, 100..105 becomes 60..65. One that touched
    // trimmed text is cleared to offset 0.
    if (droppedFromFront > 0 && selected.length > 0) {
        // The oldest lines went: text that is still there moved with them.
        if (selected.location >= droppedFromFront && selected.end() <= unchangedEnd + droppedFromFront) {
            selectionAnchor_ -= droppedFromFront;
            selectionEnd_ -= droppedFromFront;
        } else {
            selectionAnchor_ = selectionEnd_ = 0;
            selecting_ = false;
        }
        return;
    }
    // Empty selections skip the shifting below and are only clamped to the new length.
    if (selected.length == 0) {
        // An empty selection is only an insertion point: keep it inside the text.
        const uint64_t length = storage_ ? storage_->length() : 0;
        selectionAnchor_ = selectionEnd_ = std::min(selectionEnd_, length);
        return;
    }
    // A selection that ends at or before the edit's start keeps its offsets.
    if (selected.end() <= editedRange.location) return; // before the change: unmoved
    // One that starts at or after the old end shifts by the change: replacing 10..12 with five
    // characters (+3) moves 20..25 to 23..28.
    if (int64_t(selected.location) >= oldEnd) {         // after it: moved with the text
        selectionAnchor_ = uint64_t(int64_t(selectionAnchor_) + changeInLength);
        selectionEnd_ = uint64_t(int64_t(selectionEnd_) + changeInLength);
        return;
    }
    // The selected text itself was rewritten.
    selectionAnchor_ = selectionEnd_ =
        std::min<uint64_t>(editedRange.location, storage_ ? storage_->length() : 0);
    selecting_ = false;
}

// A null context is stored but leaves the modes and helpers as they were.
void RellumTextView::setContext(std::unique_ptr<RellumContext> context) {
    context_ = std::move(context);
    if (!context_) return;
    // Both helpers get the same modes, so key sequences and mouse reports follow one state.
    modes_ = RellumInputModesFromContext(*context_);
    keyPressHelper_.setModes(modes_);
    mouseHelper_.setModes(modes_);
    // Cached styles contain the default text colour, so they are rebuilt only when that colour
    // differs from the one recorded at the last clear.
    if (context_->videoTextColor() != styledTextColor_) clearStyleCache();
}

// Equal values return early so repeated font setup repaints nothing; the style cache, the scroll
// bar range (visibleRows depends on the line height) and the drawing are refreshed otherwise.
void RellumTextView::setLineHeight(double lineHeight) {
    if (lineHeight == lineHeight_) return;
    lineHeight_ = lineHeight;
    clearStyleCache();
    updateScrollBar();
    update();
}

// Unlike the line height, the width does not change how many rows fit, so the scroll bar is left
// alone.
void RellumTextView::setCharWidth(double charWidth) {
    if (charWidth == charWidth_) return;
    charWidth_ = charWidth;
    clearStyleCache();
    update();
}

void RellumTextView::setBackgroundColor(const std::optional<RellumColor>& color) {
    backgroundColor_ = color;
    update();
}

// New text always brings the view back to the bottom, even when it was scrolled back.
void RellumTextView::didChangeText() {
    scrollToBottom();
    update();
}

// Both the view's own focus flag and an active window are needed, so switching to another
// application counts as losing focus.
bool RellumTextView::hasGainUserFocus() const {
    return hasGainUserFocus_ && window() && window()->isActiveWindow();
}

// Offsets at or past the end count as narrow.
bool RellumTextView::isWideCharacterAtLocation(uint64_t index) const {
    if (!storage_ || index >= storage_->length()) return false;
    // The cell's own span, so every double-width cell counts, whatever its
    // code point and whatever table decided its width.
    const RellumTextStorage::AttributesPtr a = storage_->attributesAtIndex(index);
    return a && a->span() == 2;
}

// ---- Cursor ----

void RellumTextView::refreshCursorAndOverlapColors() {
    // Without user focus the cursor is drawn as an outline instead of a block.
    frameCursor_ = !hasGainUserFocus();
    // The video background comes from the context first, then the view's own background colour,
    // then flat black.
    RellumColor videoBackground = rellum_flatBlack();
    if (context_ && context_->videoBackgroundColor())
        videoBackground = *context_->videoBackgroundColor();
    else if (backgroundColor_)
        videoBackground = *backgroundColor_;
    // Colours are taken opaque: on a theme with transparent colours the
    // contrasting colour of a clear background would be clear, and the
    // cursor would vanish.
    if (!storage_ || cursorLocation_ >= storage_->length()) {
        cursorColor_ =
            qColor(opaque(rellum_colorWithContrastingBlackOrWhiteColorOn(opaque(videoBackground), false)));
        overlapColor_.reset();
        wideCursor_ = false;
        return;
    }
    const RellumTextStorage::AttributesPtr a = storage_->attributesAtIndex(cursorLocation_);
    // A cell with its own background colour decides the cursor colour: black or white, whichever
    // contrasts with it.
    const RellumColor background = a && a->backgroundColor() ? *a->backgroundColor() : videoBackground;
    const RellumColor cursor =
        opaque(rellum_colorWithContrastingBlackOrWhiteColorOn(opaque(background), false));
    cursorColor_ = qColor(cursor);
    // overlapColor_ is the colour of the character under a filled cursor, contrasting with the
    // cursor itself; an outline cursor leaves the character its own colour.
    if (frameCursor_)
        overlapColor_.reset();
    else
        overlapColor_ = qColor(opaque(rellum_colorWithContrastingBlackOrWhiteColorOn(cursor, false)));
    wideCursor_ = isWideCharacterAtLocation(cursorLocation_);
}

QRectF RellumTextView::cursorDrawRect() const {
    // cursorRect_ is in document coordinates, so the top line's offset is subtracted: y 1500 with
    // line height 15 and topLine_ 90 gives 150, the eleventh row. A zero size falls back to one
    // cell, doubled on a wide cell.
    const double width = (cursorRect_.width > 0 ? cursorRect_.width : charWidth_) * (wideCursor_ ? 2 : 1);
    const double height = cursorRect_.height > 0 ? cursorRect_.height : lineHeight_;
    return QRectF(cursorRect_.x, cursorRect_.y - double(topLine_) * lineHeight_, width, height);
}

// ---- Selection ----

RellumRange RellumTextView::selectedRange() const {
    // The anchor may lie after the moving end when selecting backwards; the range is always given
    // from the lower offset.
    const uint64_t a = std::min(selectionAnchor_, selectionEnd_),
                   b = std::max(selectionAnchor_, selectionEnd_);
    return {a, b - a};
}

// Both ends are clamped to the text; the anchor takes the start, so later extension moves the end.
void RellumTextView::setSelectedRange(RellumRange range) {
    const uint64_t length = storage_ ? storage_->length() : 0;
    selectionAnchor_ = std::min(range.location, length);
    selectionEnd_ = std::min(range.end(), length);
    update();
}

void RellumTextView::deselectAll() {
    // Already collapsed at the cursor: no repaint. Otherwise the selection collapses to the
    // cursor, clamped to the text, and any mouse selection ends.
    if (selectionAnchor_ == cursorLocation_ && selectionEnd_ == cursorLocation_) return;
    const uint64_t at = storage_ ? std::min(cursorLocation_, storage_->length()) : 0;
    selectionAnchor_ = selectionEnd_ = at;
    selecting_ = false;
    update();
}

// Each line loses its trailing spaces, including the last one, which gets no newline: "ab  \ncd "
// gives "ab\ncd".
std::string RellumTextView::selectedText() const {
    const RellumRange range = selectedRange();
    if (!storage_ || range.length == 0) return {};
    std::u16string text = storage_->substring(range);
    // Blank cells at the end of each line are the screen's, not the text's.
    std::u16string out;
    out.reserve(text.size());
    std::size_t lineStart = 0;
    // The loop runs one past the end so the final line, which has no newline, is flushed by the
    // same code.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'\n') {
            std::size_t end = i;
            while (end > lineStart && text[end - 1] == u' ')
                --end;
            out.append(text, lineStart, end - lineStart);
            if (i < text.size()) out.push_back(u'\n');
            lineStart = i + 1;
        }
    }
    return toUTF8(out);
}

// Only on platforms with a primary selection, and only for a non-empty selection.
void RellumTextView::copySelectionToPrimary() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard && clipboard->supportsSelection() && selectedRange().length > 0)
        clipboard->setText(QString::fromStdString(selectedText()), QClipboard::Selection);
}

// Scans back only within the offset's line; an offset past the line's text or on a non-word
// character is returned unchanged.
uint64_t RellumTextView::wordStart(uint64_t offset) const {
    if (!lines_ || !storage_) return offset;
    const RellumRange line = lines_->lineRange(lines_->lineOfOffset(offset));
    const std::u16string text = storage_->substring(line);
    uint64_t i = offset - line.location;
    if (i >= text.size() || !isWordCharacter(text[i])) return offset;
    while (i > 0 && isWordCharacter(text[i - 1]))
        --i;
    return line.location + i;
}

// The result is exclusive. On a non-word character it is offset + 1, so a double click on
// punctuation selects that one character; in "foo bar", offset 5 gives wordStart 4 and wordEnd 7.
uint64_t RellumTextView::wordEnd(uint64_t offset) const {
    if (!lines_ || !storage_) return offset;
    const RellumRange line = lines_->lineRange(lines_->lineOfOffset(offset));
    const std::u16string text = storage_->substring(line);
    uint64_t i = offset - line.location;
    if (i >= text.size()) return offset;
    if (!isWordCharacter(text[i])) return offset + 1;
    while (i < text.size() && isWordCharacter(text[i]))
        ++i;
    return line.location + i;
}

// ---- Sending ----

void RellumTextView::send(std::string_view bytes) {
    // Both senders drop empty input and do nothing once the terminal is detached.
    if (terminal_ && !bytes.empty()) terminal_->writeData(bytes);
}

void RellumTextView::sendString(std::string_view text) {
    if (terminal_ && !text.empty()) terminal_->writeString(text);
}

// Called on every focus or activation change; the bytes depend on the focus report mode, and
// sendString drops an empty result.
void RellumTextView::tryToReportFocusInOut() {
    sendString(RellumFocusReportSequence(modes_.focusReportMode, hasGainUserFocus()));
}

// Crosshair while the host takes mouse clicks, I-beam otherwise; setCursor is called only on a
// change.
void RellumTextView::fixupSystemCursor() {
    const Qt::CursorShape shape = mouseHelper_.shouldReportMouseClick() ? Qt::CrossCursor : Qt::IBeamCursor;
    if (cursor().shape() != shape) setCursor(shape);
}

// ---- Pasting and drops ----

void RellumTextView::copy() {
    // An empty selection leaves the clipboard untouched.
    if (selectedRange().length == 0) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QString::fromStdString(selectedText()));
}

// The optional newline conversion happens before pasteString adds any bracketing.
void RellumTextView::paste() {
    std::string text = stringFromGeneralPasteboard();
    if (newlinesPasteAsCarriageReturns_) text = RellumNewlinesAsCarriageReturns(text);
    pasteString(text);
}

// The escaped text gets no newline conversion.
void RellumTextView::pasteAsEscaped() {
    pasteString(rellum_stringWithEscapedShellCharacters(stringFromGeneralPasteboard()));
}

// Sends the view's own selection, used for a middle click where there is no primary selection.
void RellumTextView::pasteSelection() {
    pasteString(selectedText());
}

// Empty text sends nothing and keeps the selection; otherwise the selection goes and the text is
// wrapped according to the bracketed paste mode.
void RellumTextView::pasteString(std::string_view text) {
    if (text.empty()) return;
    deselectAll();
    sendString(RellumPasteSequence(text, modes_.bracketedPasteMode));
}

// Local files win over text: their paths are handed on, and URLs that are not local files are
// ignored. With no local file the plain text is used; with neither, the result is empty.
std::string RellumTextView::stringFromPasteboard(const QMimeData& data) {
    RellumPasteboard pasteboard;
    if (data.hasUrls()) {
        std::vector<std::string> files;
        for (const QUrl& url : data.urls())
            if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
        // fileNames stays unset when every URL was remote, so the text fallback below still
        // applies.
        if (!files.empty()) pasteboard.fileNames = std::move(files);
    }
    if (!pasteboard.fileNames && data.hasText()) pasteboard.string = data.text().toStdString();
    if (!pasteboard.fileNames && !pasteboard.string) return {};
    // A pasteboard the library cannot turn into a string gives an empty string.
    return rellum_stringFromPasteboard(&pasteboard).value_or(std::string());
}

std::string RellumTextView::stringFromGeneralPasteboard() {
    // Copied files come as their paths, never as file:// links, just as dropped ones do.
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    return data ? stringFromPasteboard(*data) : std::string();
}

// Returns false for data with nothing usable, so dropEvent can refuse it.
bool RellumTextView::performDrop(const QMimeData& data) {
    const std::string text = stringFromPasteboard(data);
    if (text.empty()) return false;
    deselectAll();
    // As it is: a drop is not a paste, so no bracketing and no newline change.
    sendString(text);
    return true;
}

void RellumTextView::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only if dragEnter and dragMove both accepted, so both apply the same
    // test: copy or move possible and URLs or text present.
    const bool copyable = event->possibleActions() & (Qt::CopyAction | Qt::MoveAction);
    if (copyable && (event->mimeData()->hasUrls() || event->mimeData()->hasText()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void RellumTextView::dragMoveEvent(QDragMoveEvent* event) {
    const bool copyable = event->possibleActions() & (Qt::CopyAction | Qt::MoveAction);
    if (copyable && (event->mimeData()->hasUrls() || event->mimeData()->hasText()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void RellumTextView::dropEvent(QDropEvent* event) {
    const bool copyable = event->possibleActions() & (Qt::CopyAction | Qt::MoveAction);
    if (copyable && performDrop(*event->mimeData())) {
        // Reported as a copy even for a proposed move, so the source keeps its data.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// ---- Find ----

bool RellumTextView::findString(const QString& text, bool backwards, bool caseSensitive) {
    // Searches the whole storage text on each call; the found index is used directly as a storage
    // offset.
    if (!storage_ || text.isEmpty()) return false;
    const std::u16string all = storage_->string();
    const QString haystack = QString::fromUtf16(all.data(), qsizetype(all.size()));
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const RellumRange selected = selectedRange();
    qsizetype found = -1;
    if (backwards) {
        // Backwards: from the character before the selection's start, then wrapping round with a
        // search from the end.
        const qsizetype from = qsizetype(selected.location) - 1;
        if (from >= 0) found = haystack.lastIndexOf(text, from, cs);
        if (found < 0) found = haystack.lastIndexOf(text, -1, cs);
    } else {
        // Forwards: from the selection's end, so {10, 3} searches from 13, then wrapping round
        // from the start.
        found = haystack.indexOf(text, qsizetype(selected.end()), cs);
        if (found < 0) found = haystack.indexOf(text, 0, cs);
    }
    if (found < 0) return false;
    setSelectedRange({uint64_t(found), uint64_t(text.size())});
    scrollRangeToVisible(selectedRange());
    return true;
}

// The field is 80 to 260 pixels wide and sits 4 pixels in from the top right; in a 200-pixel view
// it is 192 wide at x 4.
void RellumTextView::showFindInterface() {
    const int width = std::min(260, std::max(80, this->width() - 8));
    findField_->setGeometry(this->width() - width - 4, 4, width, findField_->sizeHint().height());
    findField_->show();
    findField_->raise();
    findField_->setFocus(Qt::ShortcutFocusReason);
    findField_->selectAll();
}

// Focus returns to the view so typing reaches the terminal again.
void RellumTextView::hideFindInterface() {
    findField_->hide();
    setFocus(Qt::OtherFocusReason);
}

// Escape closes the field; Return or Enter searches again, backwards with Shift. Both are consumed
// so the field does not handle them too.
bool RellumTextView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == findField_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            hideFindInterface();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            findString(findField_->text(), key->modifiers() & Qt::ShiftModifier);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Scrolling ----

uint64_t RellumTextView::visibleRows() const {
    // Zero while the line height is unknown (the negated test also catches NaN), at least one once
    // it is set: a 100-pixel view with 15-pixel lines shows 6 rows.
    if (!(lineHeight_ > 0)) return 0;
    return uint64_t(std::max(1.0, std::floor(double(height()) / lineHeight_)));
}

uint64_t RellumTextView::documentLineCount() const {
    return lines_ ? lines_->lineCount() : 0;
}

// 100 lines in 24 rows give 76; a document that fits gives 0.
uint64_t RellumTextView::maximumTopLine() const {
    const uint64_t lines = documentLineCount(), rows = visibleRows();
    return lines > rows ? lines - rows : 0;
}

// The line is clamped to the valid range; the scroll bar is refreshed even when the top line
// stays, because the range may have changed.
void RellumTextView::scrollToLine(int64_t line) {
    const uint64_t top = uint64_t(std::clamp<int64_t>(line, 0, int64_t(maximumTopLine())));
    if (top != topLine_) {
        topLine_ = top;
        update();
    }
    updateScrollBar();
}

void RellumTextView::scrollLineUp() {
    scrollToLine(int64_t(topLine_) - 1);
}

void RellumTextView::scrollLineDown() {
    scrollToLine(int64_t(topLine_) + 1);
}

// 24 visible rows page by 23; never less than one.
int64_t RellumTextView::pageLines() const {
    // One line of the old page stays in sight.
    return std::max<int64_t>(1, int64_t(visibleRows()) - 1);
}

void RellumTextView::scrollPageUp() {
    scrollToLine(int64_t(topLine_) - pageLines());
}

void RellumTextView::scrollPageDown() {
    scrollToLine(int64_t(topLine_) + pageLines());
}

// A non-empty selection has its moving end moved a page of lines, keeping its column clamped to
// the target line's length, and is copied to the primary selection; the view pages either way.
void RellumTextView::pageAndModifySelection(bool up) {
    if (lines_ && selectedRange().length > 0) {
        // The moving end goes a page of lines, keeping its column where the line allows.
        const uint64_t line = lines_->lineOfOffset(selectionEnd_);
        const uint64_t last = lines_->lineCount() > 0 ? lines_->lineCount() - 1 : 0;
        const uint64_t page = uint64_t(pageLines());
        const uint64_t target = up ? line - std::min(line, page) : std::min(line + page, last);
        const RellumRange from = lines_->lineRange(line);
        const RellumRange to = lines_->lineRange(target);
        selectionEnd_ = to.location + std::min(selectionEnd_ - from.location, to.length);
        copySelectionToPrimary();
        update();
    }
    if (up)
        scrollPageUp();
    else
        scrollPageDown();
}

void RellumTextView::scrollToBottom() {
    scrollToLine(int64_t(maximumTopLine()));
}

void RellumTextView::scrollRangeToVisible(RellumRange range) {
    if (!lines_) return;
    const uint64_t line = lines_->lineOfOffset(range.location);
    const uint64_t rows = std::max<uint64_t>(1, visibleRows());
    if (line < topLine_)
        scrollToLine(int64_t(line));
    else if (line >= topLine_ + rows)
        scrollToLine(int64_t(line) - int64_t(rows) + 1);
}

// A user move of the bar scrolls the view; the updatingScrollBar_ flag keeps the bar's own updates
// from scrolling back.
void RellumTextView::setScrollBar(QScrollBar* scrollBar) {
    scrollBar_ = scrollBar;
    if (!scrollBar) return;
    connect(scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!updatingScrollBar_) scrollToLine(value);
    });
    updateScrollBar();
}

void RellumTextView::updateScrollBar() {
    if (!scrollBar_) return;
    updatingScrollBar_ = true;
    // QScrollBar works in int, so larger line counts are clamped.
    const int maximum = int(std::min<uint64_t>(maximumTopLine(), uint64_t(std::numeric_limits<int>::max())));
    scrollBar_->setRange(0, maximum);
    scrollBar_->setPageStep(int(std::max<uint64_t>(1, visibleRows())));
    scrollBar_->setSingleStep(1);
    scrollBar_->setValue(int(std::min<uint64_t>(topLine_, uint64_t(maximum))));
    // An overlay scroller: shown while the view is scrolled back, so that it
    // never covers the last column of live output.
    scrollBar_->setVisible(maximum > 0 && int64_t(topLine_) < int64_t(maximum));
    updatingScrollBar_ = false;
}

// maximumTopLine already uses the new height. A view within one line of the bottom stays at the
// bottom (max 76, top 75); any other is re-clamped where it was, and an open find field is placed
// again.
void RellumTextView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The output stays in sight: a view at the bottom stays there.
    const bool atBottom = topLine_ + 1 >= maximumTopLine() || topLine_ >= maximumTopLine();
    if (atBottom)
        scrollToBottom();
    else
        scrollToLine(int64_t(topLine_));
    if (findField_->isVisible()) showFindInterface();
}

QSize RellumTextView::sizeHint() const {
    // 80 by 24 cells, or a fixed size before the font's metrics are known.
    if (!(lineHeight_ > 0) || !(charWidth_ > 0)) return QSize(640, 384);
    return QSize(int(std::ceil(80 * charWidth_)), int(std::ceil(24 * lineHeight_)));
}

// ---- Drawing ----

void RellumTextView::clearStyleCache() {
    // Records the context's current text colour, which setContext compares against.
    styles_.clear();
    styledTextColor_ = context_ ? context_->videoTextColor() : std::nullopt;
}

// The key is the attribute object's address, null for cells without attributes. The stored pair
// keeps the attribute object alive, so its address cannot be reused by a different object while
// cached.
const RellumTextView::CellStyle&
RellumTextView::styleFor(const RellumTextStorage::AttributesPtr& attributes) {
    const RellumAttributes* key = attributes.get();
    auto found = styles_.find(key);
    if (found != styles_.end()) return found->second.second;

    CellStyle style;
    std::shared_ptr<const RellumFont> font = attributes ? attributes->font() : nullptr;
    // Font precedence: the attributes' font, then the context's; only a RellumQtFont supplies a
    // QFont, anything else falls back to fallbackFont_.
    if (!font && context_) font = context_->font();
    const auto* qtFont = dynamic_cast<const RellumQtFont*>(font.get());
    style.font = qtFont ? qtFont->qFont() : fallbackFont_;
    style.font.setKerning(false);
    style.span = attributes ? int(attributes->span()) : 1;
    if (attributes && attributes->isUnderline()) style.font.setUnderline(true);
    // Letter spacing is zeroed for the metrics, so horizontalAdvance measures the glyph alone when
    // paintEvent centres or squeezes it.
    QFont unspaced = style.font;
    unspaced.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    style.metrics.emplace(unspaced);
    style.rawFont = QRawFont::fromFont(style.font);
    if (style.rawFont.isValid()) {
        // The 95 printable ASCII characters, 0x20 to 0x7E, indexed by character minus 0x20.
        QString ascii;
        for (char16_t c = 0x20; c < 0x7F; ++c)
            ascii.append(QChar(c));
        const QList<quint32> glyphs = style.rawFont.glyphIndexesForString(ascii);
        // The glyph fast path is allowed only when every character maps to a real glyph; the space
        // at index 0 is exempt, because drawAsciiRun skips spaces unless they are underlined.
        style.asciiGlyphRuns = glyphs.size() == 95;
        for (qsizetype k = 0; style.asciiGlyphRuns && k < 95; ++k) {
            // A missing glyph (0) is left to the text path, which falls back to other fonts.
            if (glyphs[k] == 0 && k != 0) style.asciiGlyphRuns = false;
            style.asciiGlyphs[std::size_t(k)] = glyphs[k];
        }
    }
    // Ascent of the full font, added to a row's top to give its baseline.
    style.ascent = QFontMetricsF(style.font).ascent();

    // Foreground precedence: the attributes, then the context's text colour, then flat white.
    RellumColor foreground = rellum_flatWhite();
    if (attributes && attributes->foregroundColor())
        foreground = *attributes->foregroundColor();
    else if (context_ && context_->videoTextColor())
        foreground = *context_->videoTextColor();
    style.foreground = qColor(foreground);
    // Without an attribute background the style has none and no fill is drawn, so the widget's
    // background shows.
    if (attributes && attributes->backgroundColor())
        style.background = qColor(*attributes->backgroundColor());
    // Invisible attributes and a fully transparent foreground both make paintEvent skip the text.
    style.invisible = (attributes && attributes->isInvisible()) || style.foreground.alpha() == 0;
    auto inserted = styles_.emplace(key, std::make_pair(attributes, std::move(style)));
    return inserted.first->second.second;
}

// Splits one line into Pieces: an ASCII piece covers a run of printable ASCII in one style at one
// column per character, any other piece one cell (a code point with its following marks) of one or
// two columns. Fills text with the line and reuses the caller's vectors.
void RellumTextView::layoutLine(uint64_t line, std::u16string& text, std::vector<Piece>& pieces) {
    pieces.clear();
    const RellumRange range = lines_->lineRange(line);
    text = storage_->substring(range);
    uint64_t pos = 0;
    int column = 0;
    while (pos < text.size()) {
        RellumRange effective;
        const RellumTextStorage::AttributesPtr attributes =
            storage_->attributesAtIndex(range.location + pos, &effective);
        uint64_t runEnd = text.size();
        // The style run ends at the attribute range's end, measured from the line start and capped
        // at the line's text.
        if (attributes && effective.end() > range.location)
            runEnd = std::min<uint64_t>(effective.end() - range.location, text.size());
        // Guarantees progress when the attribute range gives no end beyond pos.
        if (runEnd <= pos) runEnd = pos + 1;
        const CellStyle& style = styleFor(attributes);
        while (pos < runEnd) {
            const char16_t c = text[pos];
            // Printable ASCII in a font whose every glyph is one cell wide is
            // drawn in one go per run.
            if (c >= 0x20 && c < 0x7F && style.span == 1 && style.asciiGlyphRuns) {
                // Extends the last piece when it is an ASCII piece of the same style ending right
                // here.
                if (!pieces.empty() && pieces.back().ascii && pieces.back().style == &style &&
                    pieces.back().from + pieces.back().length == pos) {
                    ++pieces.back().length;
                    ++pieces.back().columns;
                } else {
                    pieces.push_back({column, 1, uint32_t(pos), 1, &style, true});
                }
                ++column;
                ++pos;
                continue;
            }
            uint32_t length = 1;
            char32_t cp = c;
            // A surrogate pair is read as one code point two units long; a lone surrogate stays a
            // single unit.
            if (QChar::isHighSurrogate(c) && pos + 1 < text.size() && QChar::isLowSurrogate(text[pos + 1])) {
                cp = QChar::surrogateToUcs4(c, text[pos + 1]);
                length = 2;
            }
            // A zero-span cell or a mark joins the previous piece. If that is a multi-character
            // ASCII run, its last character is split off first: "abc" followed by U+0301 becomes
            // "ab" and a one-cell "c" piece two units long.
            if ((style.span == 0 || isMark(cp)) && !pieces.empty()) {
                // A combining mark joins the cell before it.
                if (pieces.back().ascii && pieces.back().length > 1) {
                    Piece last = pieces.back();
                    --pieces.back().length;
                    --pieces.back().columns;
                    pieces.push_back({last.column + int(last.columns) - 1, 1, last.from + last.length - 1, 1,
                                      last.style, false});
                }
                pieces.back().ascii = false;
                pieces.back().length += length;
                pos += length;
                continue;
            }
            // Span 2 takes two columns; any other span, including a span-0 cell at the start of a
            // line with nothing to join, takes one.
            const int columns = style.span == 2 ? 2 : 1;
            pieces.push_back({column, columns, uint32_t(pos), length, &style, false});
            column += columns;
            pos += length;
        }
    }
}

// Draws characters first to first + count of an ASCII piece, where chars points at the piece's
// first character. The glyph vectors are members reused between calls and cleared each time.
void RellumTextView::drawAsciiRun(QPainter& painter, const Piece& piece, const char16_t* chars,
                                  uint32_t first, uint32_t count, double baseline, const QColor& colour) {
    if (count == 0) return;
    const bool underline = piece.style->font.underline();
    glyphIndexes_.clear();
    glyphPositions_.clear();
    for (uint32_t k = 0; k < count; ++k) {
        const char16_t c = chars[first + k];
        // Spaces draw nothing, unless they carry an underline.
        if (c == u' ' && !underline) continue;
        glyphIndexes_.append(piece.style->asciiGlyphs[std::size_t(c - 0x20)]);
        // Each glyph sits at its cell's left edge, (piece column + index) × char width, with y
        // relative to the baseline.
        glyphPositions_.append(QPointF(double(piece.column + int(first + k)) * charWidth_, 0));
    }
    // A run of plain spaces draws nothing.
    if (glyphIndexes_.isEmpty()) return;
    QGlyphRun run;
    run.setRawFont(piece.style->rawFont);
    run.setGlyphIndexes(glyphIndexes_);
    run.setPositions(glyphPositions_);
    painter.setPen(colour);
    painter.drawGlyphRun(QPointF(0, baseline), run);
    // The underline covers exactly the cells passed, spaces included, lies at least one pixel
    // below the baseline and is at least one pixel thick.
    if (underline) {
        // Drawn here, under exactly the cells of the run.
        const QFontMetricsF metrics(piece.style->font);
        const double width = std::max(1.0, metrics.lineWidth());
        const double y = baseline + std::max(1.0, metrics.underlinePos());
        painter.fillRect(
            QRectF(double(piece.column + int(first)) * charWidth_, y, double(count) * charWidth_, width),
            colour);
    }
}

void RellumTextView::paintEvent(QPaintEvent* event) {
    // Nothing is drawn before a storage, line index and positive cell size exist.
    if (!storage_ || !lines_ || !(lineHeight_ > 0) || !(charWidth_ > 0)) return;
    // The cache is capped at 4096 styles; clearing it here, before any layout, means no Piece of
    // this paint points into a cleared cache.
    if (styles_.size() > 4096) clearStyleCache();
    refreshCursorAndOverlapColors();

    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QRect dirty = event->rect();
    const double lh = lineHeight_, cw = charWidth_;
    // The dirty rectangle picks the rows to draw: top 30 and bottom 59 with 15-pixel lines give
    // rows 2 to 4.
    const uint64_t firstRow = uint64_t(std::max(0.0, std::floor(dirty.top() / lh)));
    const uint64_t lastRow = uint64_t(std::max(0.0, std::ceil((dirty.bottom() + 1) / lh)));
    const uint64_t lineCount = lines_->lineCount();
    const RellumRange selection = selectedRange();
    const QColor selectionColor =
        hasGainUserFocus() ? selectedTextBackgroundColor() : qColor(rellum_secondarySelectedControlColor());

    const bool cursorVisible = context_ && context_->isCursorVisible();
    // The cursor's line and column are in document lines and cells, so rows are matched by
    // document line, not by row.
    const int64_t cursorLine = lh > 0 ? std::llround(cursorRect_.y / lh) : -1;
    const int64_t cursorColumn = cw > 0 ? std::llround(cursorRect_.x / cw) : -1;
    // A filled cursor needs an overlap colour for the character under it.
    const bool filledCursor = cursorVisible && !frameCursor_ && overlapColor_;

    for (uint64_t row = firstRow; row <= lastRow; ++row) {
        const uint64_t line = topLine_ + row;
        if (line >= lineCount) break;
        layoutLine(line, lineText_, pieces_);
        const double y = double(row) * lh;
        const uint64_t lineStart = lines_->lineRange(line).location;

        // Backgrounds, adjacent cells of one colour in one fill.
        for (std::size_t i = 0; i < pieces_.size();) {
            const Piece& p = pieces_[i];
            if (!p.style->background) {
                ++i;
                continue;
            }
            const QColor color = *p.style->background;
            int columns = p.columns;
            std::size_t j = i + 1;
            while (j < pieces_.size() && pieces_[j].style->background == color &&
                   pieces_[j].column == pieces_[i].column + columns) {
                columns += pieces_[j].columns;
                ++j;
            }
            painter.fillRect(QRectF(p.column * cw, y, columns * cw, lh), color);
            i = j;
        }
        // Selection.
        if (selection.length > 0 && selection.location < lineStart + lineText_.size() + 1 &&
            selection.end() > lineStart) {
            int from = -1, to = -1;
            for (const Piece& p : pieces_) {
                // ASCII pieces are tested per character; other pieces as one cell covering all
                // their code units.
                for (uint32_t k = 0; k < (p.ascii ? p.length : 1); ++k) {
                    const uint64_t offset = lineStart + p.from + k;
                    const uint32_t span = p.ascii ? 1 : p.length;
                    if (offset + span > selection.location && offset < selection.end()) {
                        const int col = p.column + int(k);
                        if (from < 0) from = col;
                        to = col + (p.ascii ? 1 : p.columns);
                    }
                }
            }
            // A selection that runs on past the line's end covers the rest of the row.
            if (selection.end() > lineStart + lineText_.size()) {
                const int lastColumn = pieces_.empty() ? 0 : pieces_.back().column + pieces_.back().columns;
                if (from < 0) from = lastColumn;
                to = std::max(to, int(std::ceil(width() / cw)));
            }
            if (from >= 0 && to > from)
                painter.fillRect(QRectF(from * cw, y, (to - from) * cw, lh), selectionColor);
        }
        // The cursor, beneath the text.
        if (cursorVisible && int64_t(line) == cursorLine) {
            const QRectF r = cursorDrawRect();
            if (frameCursor_) {
                painter.setPen(QPen(cursorColor_, 1));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
            } else {
                painter.fillRect(r, cursorColor_);
            }
        }
        // Text.
        const bool cursorRow = filledCursor && int64_t(line) == cursorLine;
        // Avoids setting the same font again for each cell.
        const QFont* currentFont = nullptr;
        for (const Piece& p : pieces_) {
            if (p.style->invisible) continue;
            const double baseline = y + p.style->ascent;
            const char16_t* chars = lineText_.data() + p.from;
            const bool hasCursor =
                cursorRow && cursorColumn >= p.column && cursorColumn < p.column + p.columns;
            if (!p.ascii) {
                if (currentFont != &p.style->font) {
                    painter.setFont(p.style->font);
                    currentFont = &p.style->font;
                }
                painter.setPen(hasCursor ? *overlapColor_ : p.style->foreground);
                // Scaled vertically by line height over glyph height: 18-pixel lines with a
                // 15-pixel glyph scale by 1.2.
                if (isCellFillingGlyph(chars[0])) {
                    // Box drawing and block elements are stretched to the full
                    // cell height, so that lines and blocks of adjacent rows meet.
                    const QFontMetricsF metrics(p.style->font);
                    const double glyphHeight = metrics.ascent() + metrics.descent();
                    painter.save();
                    painter.translate(p.column * cw, y);
                    if (glyphHeight > 0) painter.scale(1, lh / glyphHeight);
                    painter.drawText(QPointF(0, metrics.ascent()), QString::fromUtf16(chars, p.length));
                    painter.restore();
                } else {
                    // A glyph from another font may not fit its cells: a
                    // narrower one is centred, a wider one squeezed.
                    const QString text = QString::fromUtf16(chars, p.length);
                    const double advance = p.style->metrics->horizontalAdvance(text);
                    const double room = p.columns * cw;
                    // Half a pixel of tolerance; a glyph 20 pixels wide in 16 pixels of room is
                    // scaled to 0.8 of its width.
                    if (advance > room + 0.5) {
                        painter.save();
                        painter.translate(p.column * cw, baseline);
                        painter.scale(room / advance, 1);
                        painter.drawText(QPointF(0, 0), text);
                        painter.restore();
                    } else {
                        // Only multi-column cells are centred; a one-column glyph stays at the
                        // cell's left edge.
                        const double inset = p.columns > 1 && advance > 0 ? (room - advance) / 2 : 0;
                        painter.drawText(QPointF(p.column * cw + inset, baseline), text);
                    }
                }
                continue;
            }
            if (!hasCursor) {
                drawAsciiRun(painter, p, chars, 0, p.length, baseline, p.style->foreground);
                continue;
            }
            // A batch split around the cursor's cell.
            const uint32_t k = uint32_t(cursorColumn - p.column);
            drawAsciiRun(painter, p, chars, 0, k, baseline, p.style->foreground);
            drawAsciiRun(painter, p, chars, k + 1, p.length - k - 1, baseline, p.style->foreground);
            drawAsciiRun(painter, p, chars, k, 1, baseline, *overlapColor_);
        }
    }

    // Input-method composition at the cursor, underlined.
    if (!preedit_.isEmpty()) {
        const QRectF r = cursorDrawRect();
        QFont font = styleFor(nullptr).font;
        font.setUnderline(true);
        const QFontMetricsF metrics(font);
        const QRectF box(r.x(), r.y(), metrics.horizontalAdvance(preedit_), lh);
        RellumColor background = rellum_flatBlack();
        if (context_ && context_->videoBackgroundColor()) background = *context_->videoBackgroundColor();
        painter.fillRect(box, qColor(opaque(background)));
        painter.setFont(font);
        painter.setPen(
            qColor(opaque(rellum_colorWithContrastingBlackOrWhiteColorOn(opaque(background), false))));
        painter.drawText(QPointF(r.x(), r.y() + metrics.ascent()), preedit_);
    }
}

// ---- Keys ----

bool RellumTextView::event(QEvent* event) {
    // Claimed keys accept ShortcutOverride so application shortcuts do not take them; key presses
    // go straight to keyPressEvent, skipping the Tab and Backtab focus handling in QWidget::event.
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Control and Alt chords, Tab and Shift+Tab are the terminal's before
        // they are anybody's shortcuts.
        auto* key = static_cast<QKeyEvent*>(event);
        if (RellumTerminalClaimsKeyEvent(*key)) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress:
        // Straight to the key handling: Tab never moves the focus away.
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    default:
        break;
    }
    return QWidget::event(event);
}

// Refusing to move focus keeps Tab and Shift+Tab for the terminal.
bool RellumTextView::focusNextPrevChild(bool) {
    return false;
}

void RellumTextView::keyPressEvent(QKeyEvent* event) {
    if (!terminal_) {
        event->ignore();
        return;
    }
    // A modifier-only change updates the helper's modifier state, with the terminal's choice of
    // left and right Option as Meta.
    if (const std::optional<uint64_t> flags = keyAdapter_.flagsChangedFlags(*event))
        keyPressHelper_.flagsChanged(*flags, terminal_->useLeftOptionAsMeta(),
                                     terminal_->useRightOptionAsMeta());

    // The view's own commands, on the chords that stand for Command ones.
    const Qt::KeyboardModifiers chord =
        event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (chord == (Qt::ControlModifier | Qt::ShiftModifier)) {
        switch (event->key()) {
        case Qt::Key_C:
            copy();
            event->accept();
            return;
        case Qt::Key_V:
            paste();
            event->accept();
            return;
        case Qt::Key_F:
            showFindInterface();
            event->accept();
            return;
        default:
            break;
        }
    }
    // Shift+Insert pastes, as in every Linux terminal.
    if (chord == Qt::ShiftModifier && event->key() == Qt::Key_Insert) {
        paste();
        event->accept();
        return;
    }

    // Anything not taken above goes to the key helpers: Send deselects and sends, Ignored is
    // swallowed, Scroll and Selection run their command, and Unhandled is ignored so the parent
    // sees it.
    const RellumQtKeyInput input = keyAdapter_.input(*event);
    const RellumKeyDownOutcome outcome = RellumKeyDownOutcomeForInput(input, keyPressHelper_, modes_);
    using Kind = RellumKeyDownOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Send:
        deselectAll();
        sendString(outcome.bytes);
        event->accept();
        return;
    case Kind::Ignored:
        event->accept();
        return;
    case Kind::Scroll:
    case Kind::Selection:
        if (outcome.command) performKeyBindingCommand(*outcome.command, outcome.kind);
        event->accept();
        return;
    case Kind::Unhandled:
        break;
    }
    event->ignore();
}

// Releases update the modifier state too; other releases still pass through the adapter, whose
// result is not used. Every release is accepted.
void RellumTextView::keyReleaseEvent(QKeyEvent* event) {
    if (terminal_) {
        if (const std::optional<uint64_t> flags = keyAdapter_.flagsChangedFlags(*event))
            keyPressHelper_.flagsChanged(*flags, terminal_->useLeftOptionAsMeta(),
                                         terminal_->useRightOptionAsMeta());
        else
            keyAdapter_.input(*event);
    }
    event->accept();
}

// The two page-and-select commands are handled first whatever the outcome kind; any other
// Selection command extends the selection, and only the scroll commands listed act on Scroll.
void RellumTextView::performKeyBindingCommand(RellumKeyBindingCommand command,
                                              RellumKeyDownOutcome::Kind kind) {
    using C = RellumKeyBindingCommand;
    if (command == C::pageUpAndModifySelection || command == C::pageDownAndModifySelection) {
        pageAndModifySelection(command == C::pageUpAndModifySelection);
        return;
    }
    if (kind == RellumKeyDownOutcome::Kind::Selection) {
        extendSelection(command);
        return;
    }
    switch (command) {
    case C::scrollLineUp:
        scrollLineUp();
        break;
    case C::scrollLineDown:
        scrollLineDown();
        break;
    case C::scrollPageUp:
        scrollPageUp();
        break;
    case C::scrollPageDown:
        scrollPageDown();
        break;
    case C::moveToBeginningOfDocument:
    case C::scrollToBeginningOfDocument:
        scrollToBeginningOfDocument();
        break;
    case C::moveToEndOfDocument:
    case C::scrollToEndOfDocument:
        scrollToBottom();
        break;
    default:
        break;
    }
}

// The anchor stays put and only the moving end moves; an empty selection first starts at the
// cursor.
void RellumTextView::extendSelection(RellumKeyBindingCommand command) {
    if (!storage_ || !lines_) return;
    using C = RellumKeyBindingCommand;
    const uint64_t length = storage_->length();
    if (selectedRange().length == 0) selectionAnchor_ = selectionEnd_ = std::min(cursorLocation_, length);
    uint64_t end = selectionEnd_;
    const uint64_t line = lines_->lineOfOffset(end);
    const RellumRange lineRange = lines_->lineRange(line);
    switch (command) {
    case C::moveBackwardAndModifySelection:
    case C::moveLeftAndModifySelection:
        if (end > 0) --end;
        break;
    case C::moveForwardAndModifySelection:
    case C::moveRightAndModifySelection:
        if (end < length) ++end;
        break;
    case C::moveUpAndModifySelection:
        if (line > 0) {
            const RellumRange above = lines_->lineRange(line - 1);
            // The column is kept as an offset into the line, clamped to the other line's length:
            // five characters in, onto a 3-character line, lands at its end.
            end = above.location + std::min(end - lineRange.location, above.length);
        }
        break;
    case C::moveDownAndModifySelection:
        if (line + 1 < lines_->lineCount()) {
            const RellumRange below = lines_->lineRange(line + 1);
            end = below.location + std::min(end - lineRange.location, below.length);
        }
        break;
    case C::moveWordBackwardAndModifySelection:
    case C::moveWordLeftAndModifySelection:
        // Skips non-word characters back to the line's start, then goes to the start of the word
        // before: in "foo bar" from offset 7 it lands on 4.
        while (end > lineRange.location && !isWordCharacter(storage_->substring({end - 1, 1})[0]))
            --end;
        end = end > 0 ? wordStart(end - 1) : 0;
        break;
    case C::moveWordForwardAndModifySelection:
    case C::moveWordRightAndModifySelection:
        end = wordEnd(end);
        break;
    case C::moveToBeginningOfLineAndModifySelection:
    case C::moveToLeftEndOfLineAndModifySelection:
    case C::moveToBeginningOfParagraphAndModifySelection:
    case C::moveParagraphBackwardAndModifySelection:
        end = lineRange.location;
        break;
    case C::moveToEndOfLineAndModifySelection:
    case C::moveToRightEndOfLineAndModifySelection:
    case C::moveToEndOfParagraphAndModifySelection:
    case C::moveParagraphForwardAndModifySelection:
        end = lineRange.end();
        break;
    case C::moveToBeginningOfDocumentAndModifySelection:
        end = 0;
        break;
    case C::moveToEndOfDocumentAndModifySelection:
        end = length;
        break;
    default:
        break;
    }
    // The new end is clamped, brought into view and copied to the primary selection.
    selectionEnd_ = std::min(end, length);
    scrollRangeToVisible({selectionEnd_, 0});
    copySelectionToPrimary();
    update();
}

// ---- Input method ----

void RellumTextView::inputMethodEvent(QInputMethodEvent* event) {
    // Committed text is sent, not inserted; it appears only when the host echoes it.
    if (!event->commitString().isEmpty()) {
        deselectAll();
        // What is shown comes back from the host's echo.
        sendString(event->commitString().toStdString());
    }
    // The composition string is kept for paintEvent; an empty one ends it.
    preedit_ = event->preeditString();
    update();
    event->accept();
}

// The cursor rectangle places the input method's window at the cursor; with no editable text to
// offer, positions are 0 and the surrounding text is empty, and prediction and automatic capitals
// are turned off.
QVariant RellumTextView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return cursorDrawRect().toAlignedRect();
    case Qt::ImFont:
        return fallbackFont_;
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return 0;
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
        return QString();
    case Qt::ImHints:
        return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default:
        return QWidget::inputMethodQuery(query);
    }
}

// ---- Focus ----

void RellumTextView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Focus moving to or from a popup such as the context menu is neither recorded nor reported.
    if (event->reason() == Qt::PopupFocusReason) return; // back from a menu of our own
    hasGainUserFocus_ = true;
    update();
    tryToReportFocusInOut();
}

void RellumTextView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (event->reason() == Qt::PopupFocusReason) return; // a menu of our own
    hasGainUserFocus_ = false;
    update();
    tryToReportFocusInOut();
}

void RellumTextView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // hasGainUserFocus depends on the window being active, so activation repaints the cursor and
    // reports focus.
    if (event->type() == QEvent::ActivationChange) {
        // The window became or stopped being the active one.
        update();
        tryToReportFocusInOut();
    }
}

// ---- Mouse ----

RellumQtPageGeometry RellumTextView::pageGeometry() const {
    RellumQtPageGeometry geometry;
    geometry.cellSize = {charWidth_, lineHeight_};
    int64_t rows = context_ ? context_->pageSize().height : 0;
    if (rows <= 0 && terminal_) rows = terminal_->pageSize().height;
    rows = std::max<int64_t>(rows, 0);
    geometry.rows = rows;
    // The page fills the last rows of the document; measured in this view,
    // whose top shows line topLine_ of the document.
    const int64_t lines = std::max<int64_t>(int64_t(documentLineCount()), rows);
    geometry.viewHeight = double(lines - int64_t(topLine_)) * lineHeight_;
    return geometry;
}

RellumMouseCoord RellumTextView::mouseCoordOfPoint(QPointF point) const {
    return RellumMouseCoordFromPoint(point, pageGeometry());
}

// Points above the document give 0 and below it the text's length. Layout needs the style cache,
// hence the const_cast.
uint64_t RellumTextView::offsetOfPoint(QPointF point) const {
    if (!storage_ || !lines_ || !(lineHeight_ > 0) || !(charWidth_ > 0)) return 0;
    const int64_t row = int64_t(std::floor(point.y() / lineHeight_));
    if (int64_t(topLine_) + row < 0) return 0;
    const uint64_t line = uint64_t(int64_t(topLine_) + row);
    if (line >= lines_->lineCount()) return storage_->length();
    std::u16string text;
    std::vector<Piece> pieces;
    const_cast<RellumTextView*>(this)->layoutLine(line, text, pieces);
    const uint64_t start = lines_->lineRange(line).location;
    const double column = point.x() / charWidth_;
    for (const Piece& p : pieces) {
        // In ASCII pieces the point rounds to the nearest character boundary: 8-pixel cells and x
        // 21 give 2.625 columns, rounded to offset 3.
        if (p.ascii) {
            if (column < p.column + p.columns) {
                const double within = column - p.column;
                return start + p.from + uint64_t(std::max(0.0, std::floor(within + 0.5)));
            }
            continue;
        }
        // In other cells the left half gives the cell's start and the right half its end; past the
        // last piece the line's end.
        if (column < p.column + p.columns / 2.0) return start + p.from;
        if (column < p.column + p.columns) return start + p.from + p.length;
    }
    return start + text.size();
}

// The host gets the press first; only if no report is made does the view select, move the cursor
// or paste.
void RellumTextView::mousePressEvent(QMouseEvent* event) {
    if (!terminal_) return;
    setFocus(Qt::MouseFocusReason);
    const RellumQtMouseInput input = RellumMouseInputFromEvent(*event, pageGeometry());
    const std::string bytes = RellumMouseReport(mouseHelper_, input);
    if (!bytes.empty()) {
        send(bytes);
        fixupSystemCursor();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // When the helper says a click moves the cursor, the move waits for the release.
        if (RellumMouseHelper::shouldMoveCursor(input.modifierFlags, modes_.mouseReportType)) {
            moveCursorOnRelease_ = true;
        } else {
            selecting_ = true;
            const uint64_t at = offsetOfPoint(event->position());
            // Shift extends the existing selection from its anchor.
            if (event->modifiers() & Qt::ShiftModifier)
                selectionEnd_ = at;
            else
                selectionAnchor_ = selectionEnd_ = at;
            update();
        }
    } else if (event->button() == Qt::MiddleButton) {
        // A middle click pastes the primary selection, or the view's own selection where there is
        // none.
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard && clipboard->supportsSelection())
            pasteString(clipboard->text(QClipboard::Selection).toStdString());
        else
            pasteSelection();
    }
    event->accept();
}

void RellumTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (!terminal_) return;
    const RellumQtMouseInput input = RellumMouseInputFromEvent(*event, pageGeometry());
    const std::string bytes = RellumMouseReport(mouseHelper_, input);
    // The flag is cleared on every release, so a later release never acts on an old press.
    const bool moveCursor = std::exchange(moveCursorOnRelease_, false);
    if (!bytes.empty()) {
        send(bytes);
        fixupSystemCursor();
    } else if (event->button() == Qt::LeftButton) {
        if (moveCursor && RellumMouseHelper::shouldMoveCursor(input.modifierFlags, modes_.mouseReportType)) {
            // Sends the sequence that moves the cursor from its cell to the released cell.
            send(mouseHelper_.sequenceForMovingCursorFrom({cursorCoord_.x, cursorCoord_.y}, input.coord));
        } else if (selecting_) {
            selecting_ = false;
            copySelectionToPrimary();
        }
    }
    event->accept();
}

// While selecting, dragging above or below the view scrolls one line per event; the cursor shape
// is refreshed on every move to follow mode changes.
void RellumTextView::mouseMoveEvent(QMouseEvent* event) {
    if (!terminal_) return;
    const RellumQtMouseInput input = RellumMouseInputFromEvent(*event, pageGeometry());
    const std::string bytes = RellumMouseReport(mouseHelper_, input);
    if (!bytes.empty()) {
        send(bytes);
    } else if (selecting_ && (event->buttons() & Qt::LeftButton)) {
        const QPointF point = event->position();
        if (point.y() < 0)
            scrollLineUp();
        else if (point.y() >= height())
            scrollLineDown();
        selectionEnd_ = offsetOfPoint(point);
        update();
    }
    fixupSystemCursor();
    event->accept();
}

// Qt sends this in place of the second press, so it is offered to the host as a press first.
void RellumTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!terminal_) return;
    const RellumQtMouseInput input = RellumMouseInputFromEvent(*event, pageGeometry());
    const std::string bytes = RellumMouseReport(mouseHelper_, input);
    if (!bytes.empty()) {
        send(bytes);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && storage_) {
        // Moving half a cell left makes a click on a character's right half still pick it: 8-pixel
        // cells and x 13 give column 1.625, which would round to 2; shifted to 9 it rounds to 1.
        const uint64_t at = offsetOfPoint(event->position() - QPointF(charWidth_ / 2, 0));
        selectionAnchor_ = wordStart(at);
        selectionEnd_ = wordEnd(at);
        selecting_ = false;
        copySelectionToPrimary();
        update();
    }
    event->accept();
}

void RellumTextView::wheelEvent(QWheelEvent* event) {
    if (!terminal_) return;
    const RellumQtWheelInput input = RellumWheelInputFromEvent(*event, pageGeometry());
    // Fractions of a notch wait in the accumulator; the event is accepted even when they make no
    // whole step.
    const double steps = wheelSteps_.add(input.deltaY);
    event->accept();
    if (steps == 0) return;
    // At most 100 steps are handled per event.
    const int count = int(std::min(100.0, std::abs(steps)));
    if (mouseHelper_.shouldReportMouseClick()) {
        // One report per notch.
        std::string bytes;
        for (int i = 0; i < count; ++i)
            bytes += mouseHelper_.sequenceForScrollWheelWithDeltaY(steps > 0 ? 1 : -1, input.modifierFlags,
                                                                   input.coord);
        send(bytes);
        return;
    }
    // On the alternate screen the wheel becomes key sequences when the helper gives any; otherwise
    // the view scrolls.
    if (modes_.alternateScreenMode) {
        const std::optional<std::string> keys =
            keyPressHelper_.sequenceScrollWheelWithDeltaY(steps, input.modifierFlags);
        if (keys && !keys->empty()) {
            send(*keys);
            return;
        }
    }
    // Three lines per step, up for positive steps: steps 2 scroll up 6 lines.
    scrollToLine(int64_t(topLine_) - int64_t(steps > 0 ? 3 : -3) * count);
}

// A context menu from the mouse is suppressed while the host takes clicks; one from the keyboard
// still opens.
void RellumTextView::contextMenuEvent(QContextMenuEvent* event) {
    // The host takes the right button while it asks for mouse reports.
    if (mouseHelper_.shouldReportMouseClick() && event->reason() == QContextMenuEvent::Mouse) {
        event->accept();
        return;
    }
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("Copy"), this, &RellumTextView::copy);
    // Copy is offered but disabled without a selection.
    copyAction->setEnabled(selectedRange().length > 0);
    menu.addAction(QStringLiteral("Paste"), this, &RellumTextView::paste);
    menu.addSeparator();
    menu.exec(event->globalPos());
    event->accept();
}
