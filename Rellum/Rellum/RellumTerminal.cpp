#include "Rellum/RellumTerminal.h"

#include "Dispatch/MainQueue.h"
#include "Dispatch/SerialQueue.h"
#include "Foundation/Assert.h"
#include "Rellum/RellumElements.h"
#include "Rellum/Scanner/RellumScannerTokenType.h"
#include "Wendle/WendleDispatch.h"

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
std::atomic<std::size_t> gLiveTerminals{0};
} // namespace

RellumTerminal::Census::Census() {
    gLiveTerminals.fetch_add(1);
}

RellumTerminal::Census::~Census() {
    // Closed pages leave their grids' and storages' memory free in the heap,
    // where nothing may need it again: with no terminal left, it goes back
    // (while one lives, a quiet second after a burst gives it back).
    if (gLiveTerminals.fetch_sub(1) == 1) {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }
}

std::size_t RellumTerminal::liveCount() {
    return gLiveTerminals.load();
}

RellumTerminal::RellumTerminal(std::weak_ptr<RellumTerminalDelegate> delegate, Options options)
    : delegate_(std::move(delegate)) {
    std::shared_ptr<DispatchClock> clock = options.clock ? options.clock : DispatchClock::steady();
    context_ = std::make_unique<RellumContext>();
    scanner_ = std::make_unique<RellumScanner>(this);
    primaryTextStorage_ = std::make_unique<RellumTextStorage>(kInitialAdvance);
    alternateTextStorage_ = std::make_unique<RellumTextStorage>(kInitialAdvance);
    shownStorage_ = primaryTextStorage_.get();
    if (options.font) {
        baseFont_ = options.font;
        context_->setFont(options.font);
        const double width = context_->cellSize().width;
        primaryTextStorage_->setAdvance(width);
        alternateTextStorage_->setAdvance(width);
    }
    publishFont();
    defaultTextColor_ = rellum_flatWhite();
    defaultBackgroundColor_ = rellum_flatBlack();
    context_->setVideoTextColor(defaultTextColor_);
    context_->setVideoBackgroundColor(defaultBackgroundColor_);
    if (options.renderQueueFactory) renderQueue_ = options.renderQueueFactory(clock);
    if (!renderQueue_)
        renderQueue_ = std::make_unique<SerialQueue>("com.brimble.rellum.render", std::move(clock));
    if (options.screenControllerFactory)
        screenController_ = options.screenControllerFactory(*this, *primaryTextStorage_);
    if (screenController_ && options.font) {
        const RellumCellSize cell = context_->cellSize();
        screenController_->setLineHeight(cell.height, cell.width);
    }
}

RellumTerminal::~RellumTerminal() {
    releaseViewParts();
    renderQueue_.reset();
}

void RellumTerminal::releaseViewParts() {
    // No block holds the terminal any more; a scheduled update must not start.
    scheduledUpdate_.cancel();
    scheduledTrim_.cancel();
    // The last owner may let go on another thread (the end of an update on
    // the render queue, an SSH thread done rendering): the view's parts go on
    // the main thread, and before this object does, so that no event the
    // main thread handles meanwhile (a resize timer, a key) reaches a
    // terminal that is gone. The hop comes before the render queue stops: a
    // stopping queue may not hop. The main thread never waits for those
    // threads; should the hop be given up, the parts still go there later.
    const std::shared_ptr<MainQueue> main = MainQueue::main();
    if (main && !main->isCurrent() && (screenController_ || primaryTextStorage_)) {
        struct MainThreadParts {
            std::unique_ptr<RellumTextStorage> primary, alternate;
            std::unique_ptr<RellumScreenController> controller; // before the storages it shows
        };
        auto parts = std::make_shared<MainThreadParts>();
        parts->primary = std::move(primaryTextStorage_);
        parts->alternate = std::move(alternateTextStorage_);
        parts->controller = std::move(screenController_);
        if (!main->sync([&parts] { parts.reset(); }))
            // Moved in: no reference may stay here once the main thread has run it.
            main->async([parts = std::move(parts)] {});
    }
}

// ---- Delegate and host bytes ----

std::shared_ptr<RellumTerminalDelegate> RellumTerminal::delegate() const {
    std::lock_guard lock(stateMutex_);
    return delegate_.lock();
}

void RellumTerminal::setDelegate(std::weak_ptr<RellumTerminalDelegate> delegate) {
    std::lock_guard lock(stateMutex_);
    delegate_ = std::move(delegate);
}

void RellumTerminal::renderData(std::string data) {
    if (data.empty()) return;
    std::shared_ptr<RellumTerminal> self = shared_from_this();
    // The main thread and the render queue never wait here: a display update
    // holds the render queue while it waits for the main thread, so waiting
    // for a chunk to be scanned there could wait forever.
    const std::shared_ptr<MainQueue> main = MainQueue::main();
    const bool counted = !(main && main->isCurrent()) && !renderQueue_->isCurrent();
    if (counted) {
        freeScannedChunks();
        renderSemaphore_.wait();
    }
    renderQueue_->async([self = std::move(self), data = std::move(data), counted]() mutable {
        self->scanChunk(data);
        if (!counted) return;
        {
            std::lock_guard lock(self->scannedChunksMutex_);
            self->scannedChunks_.push_back(std::move(data));
        }
        self->renderSemaphore_.signal();
    });
}

void RellumTerminal::freeScannedChunks() {
    // Swapped with a buffer of this thread's, so neither list allocates again.
    thread_local std::vector<std::string> scanned;
    {
        std::lock_guard lock(scannedChunksMutex_);
        scanned.swap(scannedChunks_);
    }
    scanned.clear();
}

void RellumTerminal::scanChunk(const std::string& data) {
    ++chunksScanned_;
    ensureGrids();
    if (renditions_.size() >= renditionCompactAt_) compactRenditions();
    scheduleUpdate(data.size());
    scanner_->scanData(data);
}

void RellumTerminal::writeData(std::string_view data) {
    if (data.empty()) return;
    if (std::shared_ptr<RellumTerminalDelegate> d = delegate()) d->writeData(*this, data);
}

void RellumTerminal::writeString(std::string_view string) {
    // Well-formed UTF-8 passes unchanged; every malformed sequence becomes U+FFFD.
    std::string out;
    out.reserve(string.size());
    const auto* s = reinterpret_cast<const unsigned char*>(string.data());
    const std::size_t n = string.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t len = 0;
        char32_t min = 0;
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            min = 0x10000;
        }
        bool ok = len > 0 && i + len <= n;
        char32_t cp = len ? char32_t(c & (0x7F >> len)) : 0;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(string.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
            while (i < n && (s[i] & 0xC0) == 0x80)
                ++i;
        }
    }
    writeData(out);
}

// ---- Page size ----

RellumPageSize RellumTerminal::maxAllowedPageSize() {
    RellumPageSize size = screenController_ ? screenController_->maximalPageSize() : RellumPageSize{};
    size.width = std::max(size.width, kMinimumColumns);
    size.height = std::max(size.height, kMinimumRows);
    return size;
}

void RellumTerminal::initiateWithPageSize(RellumPageSize size) {
    {
        std::lock_guard lock(stateMutex_);
        acceptedPageSize_ = size;
    }
    performOnRenderQueue([size](RellumTerminal& t) {
        t.context_->setPageSize(size);
        t.journal_.flushShadows();
        t.primaryGrid_ = std::make_unique<RellumGrid>(size, t.context_.get(), false, &t);
        t.alternateGrid_ = std::make_unique<RellumGrid>(size, t.context_.get(), true, &t);
        if (t.maxScrollbackSet_) t.primaryGrid_->setMaxScrollback(t.maxScrollback_.load());
        t.publishState();
    });
}

void RellumTerminal::ensureGrids() {
    if (primaryGrid_) return;
    RellumPageSize size = pageSize();
    if (size.width <= 0 || size.height <= 0) size = {80, 24};
    context_->setPageSize(size);
    primaryGrid_ = std::make_unique<RellumGrid>(size, context_.get(), false, this);
    alternateGrid_ = std::make_unique<RellumGrid>(size, context_.get(), true, this);
    if (maxScrollbackSet_) primaryGrid_->setMaxScrollback(maxScrollback_.load());
}

RellumPageSize RellumTerminal::pageSize() const {
    std::lock_guard lock(stateMutex_);
    return acceptedPageSize_;
}

void RellumTerminal::willChangePageSize(RellumPageSize size) {
    // Whoever measured the view, the terminal never proposes less than its minimum.
    size.width = std::max(size.width, kMinimumColumns);
    size.height = std::max(size.height, kMinimumRows);
    if (size == pageSize()) return;
    if (std::shared_ptr<RellumTerminalDelegate> d = delegate()) d->changePageSize(*this, size);
}

void RellumTerminal::didChangePageSize(RellumPageSize size) {
    {
        std::lock_guard lock(stateMutex_);
        acceptedPageSize_ = size;
    }
    performOnRenderQueue([size](RellumTerminal& t) {
        t.ensureGrids();
        t.context_->setPageSize(size);
        t.primaryGrid_->setPageSize(size);
        t.alternateGrid_->setPageSize(size);
        t.scheduleUpdate(0);
    });
}

// ---- Grids and storages ----

RellumTextStorage* RellumTerminal::activeTextStorage() const {
    return screenController_ ? screenController_->contentAttributedString() : shownStorage_;
}

RellumTextStorage* RellumTerminal::textStorageOfGrid(const RellumGrid* grid) const {
    return grid && grid == alternateGrid_.get() ? alternateTextStorage_.get() : primaryTextStorage_.get();
}

uint64_t RellumTerminal::cursorX() const {
    const RellumGrid* grid = activeGrid();
    return grid ? grid->cursorX() : 0;
}

uint64_t RellumTerminal::cursorY() const {
    const RellumGrid* grid = activeGrid();
    return grid ? grid->cursorY() : 0;
}

std::set<uint64_t> RellumTerminal::tabStops() const {
    std::lock_guard lock(stateMutex_);
    return publishedTabStops_;
}

RellumCellSize RellumTerminal::cellSize() const {
    std::lock_guard lock(stateMutex_);
    return publishedCellSize_;
}

std::shared_ptr<const RellumFont> RellumTerminal::font() const {
    std::lock_guard lock(stateMutex_);
    return publishedFont_;
}

void RellumTerminal::publishFont() {
    // Read from any thread, while the render queue may replace the context
    // (a full reset): callers get the copy, never the context itself.
    std::lock_guard lock(stateMutex_);
    publishedFont_ = context_->font();
    publishedCellSize_ = context_->cellSize();
}

void RellumTerminal::setFont(std::shared_ptr<const RellumFont> font) {
    const RellumCellSize cell = font ? font->fontSizeForDrawing() : RellumCellSize{};
    performOnRenderQueue([font](RellumTerminal& t) {
        t.baseFont_ = font;
        t.context_->setFont(font);
        t.publishFont();
        const RellumCellSize size = t.context_->cellSize();
        auto regular = t.context_->font();
        auto bold = t.context_->boldFont();
        auto italic = t.context_->italicFont();
        auto boldItalic = t.context_->boldItalicFont();
        RellumTextStorage* storages[] = {t.primaryTextStorage_.get(), t.alternateTextStorage_.get()};
        t.appendEditBlock([storages, size, regular, bold, italic, boldItalic] {
            const RellumParagraphStyle style = RellumGetParagraphStyle(size);
            for (RellumTextStorage* storage : storages) {
                // The advance first, so fonts of double-width cells get the new width.
                storage->setAdvance(size.width);
                storage->transformAttributes({0, storage->length()},
                                             [&](const RellumTextStorage::AttributesPtr& a) {
                                                 auto copy = a ? std::make_shared<RellumAttributes>(*a)
                                                               : std::make_shared<RellumAttributes>();
                                                 copy->setFont(regular);
                                                 copy->setParagraphStyle(style);
                                                 return RellumTextStorage::AttributesPtr(std::move(copy));
                                             });
                rellum_useFont(*storage, bold, RellumBoldAttribute);
                rellum_useFont(*storage, italic, RellumItalicAttribute);
                rellum_useFont(*storage, boldItalic, RellumBoldItalicAttribute);
            }
        });
    });
    if (screenController_) screenController_->setLineHeight(cell.height, cell.width);
    willChangePageSize(maxAllowedPageSize());
}

uint64_t RellumTerminal::maxScrollback() const {
    return maxScrollback_.load();
}

void RellumTerminal::setMaxScrollback(uint64_t lines) {
    maxScrollback_.store(lines);
    performOnRenderQueue([lines](RellumTerminal& t) {
        t.maxScrollbackSet_ = true;
        if (t.primaryGrid_) t.primaryGrid_->setMaxScrollback(lines);
    });
}

bool RellumTerminal::allowsApplicationKeypad() const {
    return allowsApplicationKeypad_.load();
}

void RellumTerminal::setAllowsApplicationKeypad(bool allows) {
    allowsApplicationKeypad_.store(allows);
    if (!allows)
        performOnRenderQueue([](RellumTerminal& t) { t.context_->setApplicationCursorKeyMode(false); });
}

bool RellumTerminal::useLeftOptionAsMeta() {
    std::shared_ptr<RellumTerminalDelegate> d = delegate();
    return d && d->terminalUseLeftOptionAsMetaKey(*this);
}

bool RellumTerminal::useRightOptionAsMeta() {
    std::shared_ptr<RellumTerminalDelegate> d = delegate();
    return d && d->terminalUseRightOptionAsMetaKey(*this);
}

// ---- Screens and reset ----

void RellumTerminal::showAlternateScreen() {
    performOnRenderQueue([](RellumTerminal& t) { t.setAlternateScreenShown(true); });
}

void RellumTerminal::hideAlternateScreen() {
    performOnRenderQueue([](RellumTerminal& t) { t.setAlternateScreenShown(false); });
}

bool RellumTerminal::validateMenuItem(ScreenAction action) const {
    std::lock_guard lock(stateMutex_);
    if (action == ScreenAction::ShowAlternateScreen) return !publishedAlternateScreen_;
    return publishedAlternateScreen_;
}

void RellumTerminal::setAlternateScreenShown(bool shown) {
    if (context_->alternateScreenMode() == shown) return;
    context_->setAlternateScreenMode(shown);
    RellumTextStorage* target = shown ? alternateTextStorage_.get() : primaryTextStorage_.get();
    appendEditBlock([this, target] {
        shownStorage_ = target;
        if (screenController_) screenController_->replaceTextStorage(target);
    });
}

void RellumTerminal::resetForNewHost() {
    performOnRenderQueue([](RellumTerminal& t) {
        t.ensureGrids();
        RellumScanner& scanner = *t.scanner_;
        scanner.resetInput();
        if (t.context_->alternateScreenMode()) {
            t.setAlternateScreenShown(false);
            t.activeGrid()->restoreCursor();
        }
        t.enableReverseVideoMode(scanner, false);
        t.context_->setRespectsHorizontalMargin(false);
        t.context_->softReset();
        t.context_->resetPageMargins();
        t.context_->setCharset(0);
        t.context_->setMouseReportType(0);
        t.context_->setMouseReportProtocol(0);
        t.context_->setFocusReportMode(false);
        t.context_->setBracketedPasteMode(false);
        t.context_->setAutoRepeatMode(true);
        RellumGrid* grid = t.activeGrid();
        if (grid->cursorX() > 0) {
            grid->moveCursorToLeftMargin();
            grid->moveCursorDownOrNewline();
        }
        t.scheduleUpdate(0);
    });
}

void RellumTerminal::fullReset() {
    ensureGrids();
    // Shadows point into the grids replaced below: they become edits first,
    // even where no storage text is left to clear.
    journal_.flushShadows();
    std::optional<RellumColor> text, background;
    {
        std::lock_guard lock(stateMutex_);
        text = defaultTextColor_;
        background = defaultBackgroundColor_;
    }
    const bool wasAlternate = context_->alternateScreenMode();
    auto fresh = std::make_unique<RellumContext>();
    if (baseFont_) fresh->setFont(baseFont_);
    fresh->setPageSize(context_->pageSize());
    fresh->setVideoTextColor(text);
    fresh->setVideoBackgroundColor(background);

    // Both storages are emptied in edit order, whatever they held.
    auto clear = [this](std::unique_ptr<RellumGrid>& grid) {
        const uint64_t last = grid->acutalLineCount() - 1;
        const uint64_t length =
            grid->storageOriginOfLineAtIndex(last) + grid->lineAtIndex(last).characterCount();
        if (length > 0) journal_.appendEdit(textStorageOfGrid(grid.get()), {0, length}, RellumPendingText());
    };
    clear(primaryGrid_);
    clear(alternateGrid_);
    // No grid keeps the discarded state: both are rebuilt on the new one.
    const RellumPageSize size = fresh->pageSize();
    primaryGrid_ = std::make_unique<RellumGrid>(size, fresh.get(), false, this);
    alternateGrid_ = std::make_unique<RellumGrid>(size, fresh.get(), true, this);
    if (maxScrollbackSet_) primaryGrid_->setMaxScrollback(maxScrollback_.load());
    context_ = std::move(fresh);
    publishFont();
    if (wasAlternate) {
        RellumTextStorage* primary = primaryTextStorage_.get();
        appendEditBlock([this, primary] {
            shownStorage_ = primary;
            if (screenController_) screenController_->replaceTextStorage(primary);
        });
    }
    scheduleUpdate(0);
}

// ---- Default colours ----

std::optional<RellumColor> RellumTerminal::defaultBackgroundColor() const {
    std::lock_guard lock(stateMutex_);
    return defaultBackgroundColor_;
}

void RellumTerminal::setDefaultBackgroundColor(const RellumColor& color) {
    {
        std::lock_guard lock(stateMutex_);
        defaultBackgroundColor_ = color;
    }
    performOnRenderQueue([color](RellumTerminal& t) {
        if (t.context_->videoBackgroundColor() == color) return;
        t.context_->setVideoBackgroundColor(color);
        t.appendEditBlock([&t, color] {
            if (t.screenController_) t.screenController_->updateBackgroundColor(color);
        });
    });
}

std::optional<RellumColor> RellumTerminal::defaultTextColor() const {
    std::lock_guard lock(stateMutex_);
    return defaultTextColor_;
}

void RellumTerminal::setDefaultTextColor(const RellumColor& color) {
    {
        std::lock_guard lock(stateMutex_);
        defaultTextColor_ = color;
    }
    performOnRenderQueue([color](RellumTerminal& t) {
        const std::optional<RellumColor> old = t.context_->videoTextColor();
        if (old == color) return;
        if (old) {
            RellumTextStorage* primary = t.primaryTextStorage_.get();
            RellumTextStorage* alternate = t.alternateTextStorage_.get();
            const RellumColor from = *old;
            t.appendEditBlock([primary, alternate, from, color] {
                rellum_replaceForegroundColor(*primary, from, color);
                rellum_replaceForegroundColor(*alternate, from, color);
            });
        }
        t.context_->setVideoTextColor(color);
    });
}

// ---- Accessors ----

std::any RellumTerminal::representedObject() const {
    std::lock_guard lock(stateMutex_);
    return representedObject_;
}
void RellumTerminal::setRepresentedObject(std::any object) {
    std::lock_guard lock(stateMutex_);
    representedObject_ = std::move(object);
}
std::optional<std::string> RellumTerminal::representedURL() const {
    std::lock_guard lock(stateMutex_);
    return representedURL_;
}
void RellumTerminal::setRepresentedURL(std::optional<std::string> url) {
    std::lock_guard lock(stateMutex_);
    representedURL_ = std::move(url);
}
std::optional<std::string> RellumTerminal::terminalTitle() const {
    std::lock_guard lock(stateMutex_);
    return terminalTitle_;
}
void RellumTerminal::setTerminalTitle(std::optional<std::string> title) {
    std::lock_guard lock(stateMutex_);
    terminalTitle_ = std::move(title);
}

// ---- Content ----

RellumTextStorage* RellumTerminal::attributedStringOfContent() const {
    return activeTextStorage();
}

std::string RellumTerminal::stringOfContent() const {
    const RellumTextStorage* storage = attributedStringOfContent();
    std::u16string text = storage->string();
    uint64_t i = 0;
    while (i < text.size()) {
        RellumRange run{i, 1};
        auto attributes = storage->attributesAtIndex(i, &run);
        const uint64_t end = std::min<uint64_t>(run.end(), text.size());
        if (attributes && (attributes->isVoid() || attributes->isTab()))
            std::fill(text.begin() + int64_t(i), text.begin() + int64_t(end),
                      attributes->isVoid() ? u'\u00B7' : u'\u2015');
        i = std::max(end, i + 1);
    }
    return RellumUTF8FromUTF16(text);
}

std::optional<std::string> RellumTerminal::debugDescriptionOfLineAtY(uint64_t y) const {
    uint64_t offset;
    {
        std::lock_guard lock(stateMutex_);
        offset = publishedScrollbackLines_;
    }
    const std::string content = stringOfContent();
    uint64_t index = y + offset;
    std::size_t start = 0;
    while (index > 0) {
        const std::size_t nl = content.find('\n', start);
        if (nl == std::string::npos) return std::nullopt;
        start = nl + 1;
        --index;
    }
    const std::size_t nl = content.find('\n', start);
    return content.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
}

const std::map<uint64_t, std::string>& RellumTerminal::tokenTags() {
    static const std::map<uint64_t, std::string> tags = {
        {4000, "Data"},    {2000, "Wait"},  {2001, "Skip"}, {2002, "Unsupport"},
        {2003, "Invalid"}, {2004, "ASCII"}, {2005, "MBCS"}, {2006, "C0"},
        {2007, "C1"},      {2008, "ESC"},   {2009, "DCS"},  {2010, "CSI"},
        {2011, "OSC"},     {2012, "PM"},    {2013, "APC"},  {2014, "SCS"}};
    return tags;
}

RellumRect RellumTerminal::calculateCursorRect() const {
    const RellumCellSize cell = context_->cellSize();
    const RellumGrid* grid = activeGrid();
    if (!grid) return {0, 0, cell.width, cell.height};
    return {double(grid->cursorX()) * cell.width, double(grid->cursorLineIndex()) * cell.height, cell.width,
            cell.height};
}

// ---- Updates ----

void RellumTerminal::performOnRenderQueue(std::function<void(RellumTerminal&)> work) {
    if (renderQueue_->isCurrent()) {
        work(*this);
        return;
    }
    std::weak_ptr<RellumTerminal> weak = weak_from_this();
    if (weak.expired()) {
        // Not yet owned (still being set up by its creator): nothing else runs yet.
        work(*this);
        return;
    }
    renderQueue_->async([weak = std::move(weak), work = std::move(work)] {
        if (std::shared_ptr<RellumTerminal> t = weak.lock()) work(*t);
    });
}

void RellumTerminal::scheduleUpdate(std::size_t chunkLength) {
    if (uiUpdateScheduled_) return;
    uiUpdateScheduled_ = true;
    std::weak_ptr<RellumTerminal> weak = weak_from_this();
    scheduledUpdate_ =
        renderQueue_->asyncAfter(chunkLength < kLongChunkBytes ? kShortChunkDelay : kLongChunkDelay, [weak] {
            if (std::shared_ptr<RellumTerminal> t = weak.lock()) t->flushUpdate();
        });
}

void RellumTerminal::publishState() {
    std::lock_guard lock(stateMutex_);
    publishedTabStops_ = context_->tabStops();
    publishedAlternateScreen_ = context_->alternateScreenMode();
    const RellumGrid* grid = activeGrid();
    publishedScrollbackLines_ = grid ? grid->lineIndexAtY(0) : 0;
}

void RellumTerminal::flushUpdate() {
    ensureGrids();
    releaseHeldText(*scanner_);
    journal_.flushShadows();
    const std::shared_ptr<MainQueue> main = MainQueue::main();
    ORVIK_ASSERT(main != nullptr);
    // One update at a time is applied on the main thread while this queue
    // goes on scanning; before handing over the next one, wait until the
    // last has been applied (the main queue runs its blocks in order), so an
    // update never holds more than one update clock's worth of output.
    if (updateInFlight_->load(std::memory_order_acquire)) main->sync([] {});

    auto update = std::make_shared<PendingUpdate>();
    update->context = context_->copy();
    const RellumGrid* grid = activeGrid();
    update->location = grid->cursorLocation();
    update->rect = calculateCursorRect();
    update->coord = {int64_t(grid->cursorX()), int64_t(grid->cursorY())};
    journal_.takeEdits(update->edits);
    for (Edit& edit : update->edits) {
        edit.text.settle();
        unitsSinceTrim_ += edit.text.string.size();
    }
    std::swap(update->renditions, renditions_);
    update->fontSets.swap(fontSets_);
    renditionGeneration_ = 0;
    recentRenditions_.fill(0);
    ++sgrMemoEpoch_;
    renditionCompactAt_ = kRenditionCompactMin;
    publishState();
    uiUpdateScheduled_ = false;

    std::shared_ptr<RellumTerminalDelegate> d = delegate();
    if (d) d->terminalDidBeginUpdateUI(*this);
    updateInFlight_->store(true, std::memory_order_release);
    std::weak_ptr<RellumTerminal> weak = weak_from_this();
    main->async([weak, update, inFlight = updateInFlight_] {
        if (std::shared_ptr<RellumTerminal> t = weak.lock()) {
            t->applyUpdate(*update);
            // Back to the render queue: the edits' buffers serve later
            // updates, and the delegate hears of the end there as before.
            t->renderQueue_->async([weak, update] {
                if (std::shared_ptr<RellumTerminal> t = weak.lock()) t->endUpdate(*update);
            });
        }
        inFlight->store(false, std::memory_order_release);
    });
}

void RellumTerminal::applyUpdate(PendingUpdate& update) {
    if (update.renditions.size() <= kRecordedRenditions) updateRecords_.resize(update.renditions.size() * 8);
    // The records of the update's numbers, for the edits the journal applies.
    struct UpdateRecords final : RellumEditJournal::Records {
        RellumTerminal& terminal;
        const PendingUpdate& update;
        UpdateRecords(RellumTerminal& t, const PendingUpdate& u) : terminal(t), update(u) {}
        const std::shared_ptr<const RellumAttributes>& record(uint32_t number) override {
            return terminal.recordOf(update, number);
        }
    } records(*this, update);
    if (!update.edits.empty()) {
        RellumTextStorage* primary = primaryTextStorage_.get();
        RellumTextStorage* alternate = alternateTextStorage_.get();
        primary->beginEditing();
        alternate->beginEditing();
        for (Edit& edit : update.edits) {
            if (edit.block) {
                edit.block();
                continue;
            }
            journal_.apply(edit, records);
        }
        alternate->endEditing();
        primary->endEditing();
    }
    updateRecords_.clear();
    if (screenController_)
        screenController_->updateContext(std::move(update.context), update.location, update.rect,
                                         update.coord);
}

void RellumTerminal::endUpdate(PendingUpdate& update) {
    journal_.recycle(update.edits);
    // The chunks stay for the next update's renditions (a colourful stream
    // makes as many again), until a quiet second lets the spare ones go.
    update.renditions.release(spareRenditionChunks_, SIZE_MAX);
    if (std::shared_ptr<RellumTerminalDelegate> d = delegate()) d->terminalDidEndUpdateUI(*this);
    // A burst of output leaves the heap full of the free room its updates
    // used; once it is over and the terminal has been quiet for a moment,
    // that room goes back (not at once: output that resumes would have to
    // take it from the system again).
    // A trim already waiting starts its quiet second again from here: one
    // that found output resumed would otherwise never come back.
    if (!uiUpdateScheduled_ &&
        (unitsSinceTrim_ > kTrimAfterUnits || spareRenditionChunks_.size() > kSpareRenditionChunks)) {
        scheduledTrim_.cancel();
        std::weak_ptr<RellumTerminal> weak = weak_from_this();
        const uint64_t scanned = chunksScanned_;
        scheduledTrim_ = renderQueue_->asyncAfter(kTrimAfterQuiet, [weak, scanned] {
            std::shared_ptr<RellumTerminal> t = weak.lock();
            if (!t) return;
            t->scheduledTrim_ = DelayedWork();
            if (t->chunksScanned_ != scanned || t->uiUpdateScheduled_) return; // output resumed: later
            t->unitsSinceTrim_ = 0;
            t->journal_.dropSpareBuffers();
            if (t->spareRenditionChunks_.size() > kSpareRenditionChunks)
                t->spareRenditionChunks_.resize(kSpareRenditionChunks);
            t->freeScannedChunks(); // the producer has gone quiet too
#ifdef __GLIBC__
            malloc_trim(0);
#endif
        });
    }
}

RellumTerminal::RenditionEntry& RellumTerminal::RenditionTable::next(Spares& spares) {
    if (size_ % kChunk == 0 && size_ / kChunk == chunks_.size()) {
        if (spares.empty()) {
            chunks_.push_back(std::make_unique<Chunk>());
        } else {
            chunks_.push_back(std::move(spares.back()));
            spares.pop_back();
        }
    }
    return (*chunks_[size_ / kChunk])[size_ % kChunk];
}

void RellumTerminal::RenditionTable::release(Spares& spares, std::size_t limit) {
    for (auto& chunk : chunks_)
        if (spares.size() < limit) spares.push_back(std::move(chunk));
    chunks_.clear();
    size_ = 0;
}

void RellumTerminal::takeRendition() {
    renditionGeneration_ = context_->renditionGeneration();
    const std::shared_ptr<const RellumFontSet>& fonts = context_->fontSet();
    if (fontSets_.empty() || fontSets_.back() != fonts) fontSets_.push_back(fonts);
    const uint32_t fontIndex = uint32_t(fontSets_.size() - 1);
    // Written straight into the table's next place, which counts only when
    // no recent entry is the same.
    RenditionEntry& entry = renditions_.next(spareRenditionChunks_);
    context_->copyRenditionInto(entry.rendition);
    entry.fonts = fontIndex;
    if (recentThrift_.resting()) {
        renditionIndex_ = renditions_.commit();
        return;
    }
    uint32_t& recent =
        recentRenditions_[RellumHashRendition(entry.rendition, fonts.get()) % recentRenditions_.size()];
    if (recent != 0) {
        const RenditionEntry& known = renditions_[recent - 1];
        if (known.fonts == fontIndex && known.rendition == entry.rendition) {
            renditionIndex_ = recent - 1;
            recentThrift_.hit();
            return;
        }
    }
    recentThrift_.miss();
    renditionIndex_ = renditions_.commit();
    recent = renditionIndex_ + 1;
}

void RellumTerminal::compactRenditions() {
    // A colourful page redrawn again and again names a new rendition for
    // nearly every write, and most are written over before the update goes
    // out: the few still named move to a fresh table, so the table stays
    // small (and in cache) however much one update scans.
    renditionRemap_.assign(renditions_.size(), UINT32_MAX);
    RenditionTable kept;
    auto remap = [&](uint32_t& number) {
        if ((number & 7) == RellumEditJournal::kKeepRole) return;
        uint32_t& to = renditionRemap_[number >> 3];
        if (to == UINT32_MAX) {
            kept.next(spareRenditionChunks_) = renditions_[number >> 3];
            to = kept.commit();
        }
        number = to << 3 | (number & 7);
    };
    const std::size_t renumbered = journal_.renumber(remap);
    if (renditionGeneration_ != 0) {
        uint32_t number = renditionIndex_ << 3;
        remap(number);
        renditionIndex_ = number >> 3;
    }
    for (uint32_t& recent : recentRenditions_) {
        if (recent == 0) continue;
        const uint32_t to = renditionRemap_[recent - 1];
        recent = to == UINT32_MAX ? 0 : to + 1;
    }
    ++sgrMemoEpoch_;
    const std::size_t before = renditions_.size();
    renditions_.release(spareRenditionChunks_, SIZE_MAX);
    renditions_ = std::move(kept);
    // Output that scrolls names nearly every rendition it made until the
    // update goes out: when a renumbering kept most of them, the next waits
    // for a table eight times as large, so renumbering costs little more
    // than making the table once.
    const std::size_t growth = renditions_.size() * 4 > before * 3 ? 8 : 2;
    // Long edits waiting in the update (a flood of scrolled output before a
    // colourful page) are renumbered whole each time: the next renumbering
    // waits for new renditions in proportion, so each costs a few numbers.
    renditionCompactAt_ = std::max({kRenditionCompactMin, growth * renditions_.size(),
                                    renditions_.size() + renumbered / kRenumberedPerRendition});
}

void RellumTerminal::appendEditBlock(std::function<void()> block) {
    journal_.appendBlock(std::move(block));
}

// ---- Grid delegate ----

void RellumTerminal::didReplaceCharactersInRange(RellumGrid& grid, RellumRange range,
                                                 std::u16string_view string,
                                                 const RellumIndexSet* wideIndexes,
                                                 const RellumIndexSet* voidIndexes,
                                                 const RellumIndexSet* tabIndexes,
                                                 const RellumIndexSet* combiningIndexes) {
    journal_.changeText(grid, range, string, wideIndexes, voidIndexes, tabIndexes, combiningIndexes);
}

void RellumTerminal::didInsertString(RellumGrid& grid, std::u16string_view string, uint64_t index,
                                     const RellumIndexSet* wideIndexes, const RellumIndexSet* voidIndexes,
                                     const RellumIndexSet* tabIndexes,
                                     const RellumIndexSet* combiningIndexes) {
    journal_.changeText(grid, {index, 0}, string, wideIndexes, voidIndexes, tabIndexes, combiningIndexes);
}

void RellumTerminal::didInsertNewLineAtIndex(RellumGrid& grid, uint64_t index) {
    journal_.insertNewLine(grid, index);
}

void RellumTerminal::didDeleteCharactersInRange(RellumGrid& grid, RellumRange range) {
    journal_.deleteText(grid, range);
}

void RellumTerminal::gridWillChangeLines(RellumGrid&) {
    journal_.flushShadows();
}

void RellumTerminal::gridWillCycleLines(RellumGrid& grid, uint64_t first, uint64_t last) {
    journal_.willCycleLines(grid, first, last);
}

void RellumTerminal::gridDidCycleLines(RellumGrid&) {
    journal_.didCycleLines();
}

bool RellumTerminal::gridDidOverwriteUnits(RellumGrid& grid, uint64_t location, uint64_t count, bool erased) {
    return journal_.overwriteText(grid, {location, count},
                                  erased ? RellumCellRole::Void : RellumCellRole::Text);
}

uint32_t RellumTerminal::journalRenditionNumber(RellumCellRole role) {
    return renditionNumber(role);
}

RellumTextStorage* RellumTerminal::journalStorageOfGrid(const RellumGrid& grid) {
    return textStorageOfGrid(&grid);
}

void RellumTerminal::journalEditsPending() {
    scheduleUpdate(0);
}
