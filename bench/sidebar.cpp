// The entry-list sidebar with many entries: how long a keystroke in its
// search field and a click on its cancel button take until the new rows are
// shown. The real widgets of the test host run in a shown window; the clock
// runs from the key (or the click) to the end of the event-loop pass in which
// the table has laid out its rows and painted them. Targets with 10,000
// entries: a keystroke under 30 ms, clearing under 50 ms.
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/bench_sidebar [--sizes 1000,10000,50000] [--runs N]
//
// The entries come in seven kinds that follow each other ("web-1", "db-2",
// "cache-3", ...), so a search for one kind leaves every seventh row: a
// result scattered over the whole list. The keystrokes:
//   narrow  "" -> "w"             every entry -> the web entries
//   switch  "db" -> "c"           the db entries -> the cache entries (typed over the selected text)
//   refine  "web-1" -> "web-12"   a result -> a smaller one
//   widen   "w" -> ""             Backspace: the web entries -> every entry
// and clear: the cancel button, from "web-12" to every entry.
#include "SidebarHost.h"

#include "Halvex/Views/VySidebarTableView.h"
#include "Halvex/Views/VySmartSearchField.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

QVariantList makeEntries(int count) {
    static const char* const kinds[] = {"web", "db", "cache", "build", "mail", "proxy", "queue"};
    static const char* const stages[] = {"prod", "stage", "test"};
    QVariantList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        HostEntry entry;
        entry.name = QStringLiteral("%1-%2").arg(QLatin1String(kinds[i % 7])).arg(i);
        entry.message = QStringLiteral("ops@h%1.lan:22").arg(i);
        entry.description = QLatin1String(stages[i % 3]);
        list.append(QVariant::fromValue(entry));
    }
    return list;
}

// Numbers the table's paints and its own timer events (its delayed layout
// among them) in the order they happen.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(VySidebarTableView* table) : table_(table) {
        table->viewport()->installEventFilter(this);
        table->installEventFilter(this);
    }
    unsigned long long now() const { return sequence_; }
    bool paintedSince(unsigned long long mark) const { return lastPaint_ > mark; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == table_->viewport() && event->type() == QEvent::Paint) lastPaint_ = ++sequence_;
        if (watched == table_ && event->type() == QEvent::Timer) ++sequence_;
        return false;
    }

private:
    VySidebarTableView* table_;
    unsigned long long sequence_ = 0;
    unsigned long long lastPaint_ = 0;
};

struct Rig {
    QTemporaryDir dir;
    SidebarHost host;
    VySmartSearchField* field;
    PaintWatch watch;

    explicit Rig(int count)
        : host(makeEntries(count), dir.filePath(QStringLiteral("smart-groups.json"))),
          field((host.window(), host.sidebar().searchField())), watch(host.sidebar().tableView()) {
        QWidget* window = host.window();
        window->resize(300, 520);
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            std::fprintf(stderr, "bench_sidebar: window not exposed\n");
        field->setFocus();
        settle();
    }

    // Runs the event loop until the table shows what it holds; answers the
    // milliseconds from `action` to the end of the last event-loop pass that
    // laid out or painted the table, once a later pass found nothing more to
    // do for it; -1 when that took longer than `limitSeconds`.
    double shown(const std::function<void()>& action, double limitSeconds = 600) {
        QElapsedTimer clock;
        const unsigned long long mark = watch.now();
        clock.start();
        action();
        double lastWork = double(clock.nsecsElapsed()) / 1e6;
        for (;;) {
            const unsigned long long before = watch.now();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (watch.now() != before)
                lastWork = double(clock.nsecsElapsed()) / 1e6;
            else if (watch.paintedSince(mark))
                return lastWork;
            if (clock.elapsed() > limitSeconds * 1000) return -1;
        }
    }

    // Everything pending done, animations included.
    void settle() {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 400)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // The field shows `text` and the table its result (untimed).
    void prepare(const QString& text) {
        host.sidebar().gotoSmartGroup(text);
        settle();
    }
};

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Scenario {
    const char* name;
    QString before;
    std::function<void(VySmartSearchField*)> act;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<int> sizes{1000, 10000, 50000};
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--sizes") && i + 1 < argc) {
            sizes.clear();
            for (const QString& s : QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(',')))
                sizes.push_back(s.toInt());
        } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--help")) {
            std::printf("bench_sidebar [--sizes 1000,10000,50000] [--runs N]\n");
            return 0;
        }
    }
    QApplication app(argc, argv);

    const std::vector<Scenario> scenarios = {
        {"narrow", QString(), [](VySmartSearchField* f) { QTest::keyClick(f, Qt::Key_W); }},
        {"switch", QStringLiteral("db"),
         [](VySmartSearchField* f) {
             f->selectAll();
             QTest::keyClick(f, Qt::Key_C);
         }},
        {"refine", QStringLiteral("web-1"),
         [](VySmartSearchField* f) {
             f->end(false);
             QTest::keyClick(f, Qt::Key_2);
         }},
        {"widen", QStringLiteral("w"),
         [](VySmartSearchField* f) {
             f->end(false);
             QTest::keyClick(f, Qt::Key_Backspace);
         }},
        {"clear", QStringLiteral("web-12"), [](VySmartSearchField* f) { f->cancelButton()->trigger(); }},
    };

    std::printf("median of %d runs, milliseconds from the key or click to the table shown\n", runs);
    std::printf("%8s", "entries");
    for (const Scenario& s : scenarios)
        std::printf(" %9s", s.name);
    std::printf("\n");
    std::fflush(stdout);
    for (int size : sizes) {
        Rig rig(size);
        std::fflush(stderr);
        std::printf("%8d", size);
        std::fflush(stdout);
        for (const Scenario& s : scenarios) {
            std::vector<double> times;
            for (int r = 0; r < runs; ++r) {
                if (s.before.isEmpty()) {
                    rig.prepare(QStringLiteral("web-12"));
                    rig.field->cancelButton()->trigger();
                    rig.settle();
                } else {
                    rig.prepare(s.before);
                }
                const double ms = rig.shown([&] { s.act(rig.field); });
                if (ms < 0) break;
                times.push_back(ms);
            }
            std::printf(" %9.1f", median(times));
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    return 0;
}
