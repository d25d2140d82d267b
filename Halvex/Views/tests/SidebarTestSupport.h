/*
 * Gives the sidebar tests printers for Qt values, so failures show readable text, plus converters
 * between string lists and the variant lists the sidebar uses. The recording delegate serves
 * content and smart groups from its public fields. Each save writes back into those same fields,
 * so later fetches see it. Every call also appends its arguments to a vector, so a test can check
 * both the resulting state and the exact call history. Hooks let a test act from inside a
 * selection report or an import.
 */
#pragma once

// A scripted host for the sidebar tests: string entries, a case-insensitive
// matcher (every word of the text contained), smart groups in memory, and a
// record of every save and selection report.
#include "Halvex/Views/VySSHSidebarViewController.h"
#include "Halvex/Views/VySidebarTableModel.h"

#include <QStringList>
#include <QVariantList>

#include <functional>
#include <ostream>
#include <vector>

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// Elements are joined with ", ", so a list of a and b prints as [a, b].
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}
// An invalid variant prints as nil, so a missing last or beforeLast selection is told apart from
// an empty string.
inline void PrintTo(const QVariant& v, std::ostream* os) {
    *os << (v.isValid() ? v.toString().toStdString() : std::string("nil"));
}

namespace sidebar_test {

inline QVariantList entries(const QStringList& names) {
    // Each name becomes a QVariant holding a QString, the form in which the delegate serves
    // content.
    QVariantList list;
    for (const QString& name : names)
        list.append(name);
    return list;
}

inline QStringList names(const QVariantList& list) {
    // Each variant is turned back into text through toString.
    QStringList out;
    for (const QVariant& v : list)
        out.append(v.toString());
    return out;
}

// One record is kept per selection-change call, with the selection stored as plain names.
struct SelectionReport {
    QStringList selected;
    QVariant last;
    QVariant beforeLast;
};

class RecordingDelegate : public VySSHSidebarViewControllerDelegate {
public:
    QVariantList content;
    VySmartGroupList groups;
    // Each vector gains one element per call, in call order.
    std::vector<QVariantList> savedContent;
    std::vector<VySmartGroupList> savedGroups;
    std::vector<SelectionReport> selections;
    std::vector<QString> filterTexts;
    std::vector<QVariantList> doubleClicked;
    int endEditingCount = 0;
    int importCount = 0;
    int exportCount = 0;
    std::function<void()> onSelectionChange;
    // What an import does to the host's groups.
    std::function<void()> onImport;

    QVariantList vysb_fetchTableContent() override { return content; }
    void vysb_saveTableContent(const QVariantList& items) override {
        content = items;
        savedContent.push_back(items);
    }
    VySmartGroupList vysb_fetchSmartGroups() override { return groups; }
    void vysb_saveSmartGroups(const VySmartGroupList& list) override {
        groups = list;
        savedGroups.push_back(list);
    }
    QVariantList vysb_filteringItemsWithText(const QString& text) override {
        // The text is recorded before matching, so even a query that finds nothing is counted.
        filterTexts.push_back(text);
        // Splitting on spaces and dropping empty parts turns "  al  ph " into [al, ph]. An entry
        // is kept only if it contains every word, ignoring case, so "Alpha" matches. Text with no
        // words keeps every entry.
        const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVariantList found;
        for (const QVariant& entry : content) {
            bool all = true;
            for (const QString& w : words)
                all = all && entry.toString().contains(w, Qt::CaseInsensitive);
            if (all) found.append(entry);
        }
        return found;
    }
    void vysb_tableDoubleClicked(const QVariantList& items) override { doubleClicked.push_back(items); }
    void vysb_tableDidEndEditing() override { ++endEditingCount; }
    void vysb_tableSelectionDidChange(const QVariantList& selected, const QVariant& last,
                                      const QVariant& beforeLast) override {
        // The hook runs after the report is stored, so it already sees this report in selections.
        selections.push_back({names(selected), last, beforeLast});
        if (onSelectionChange) onSelectionChange();
    }
    void vysb_importSmartGroups() override {
        ++importCount;
        // The count is raised before the hook runs.
        if (onImport) onImport();
    }
    void vysb_exportSmartGroups() override { ++exportCount; }
};

inline VySmartGroup group(const QString& name, const QString& text) {
    // The group is built as a map with the name key and the search-text key.
    return {{kSmartGroupName, name}, {kSmartGroupSearchText, text}};
}

// What the table shows, row by row.
inline QStringList tableRows(const VySSHSidebarViewController& sidebar) {
    // The rows are read through the table view's rows model, not from the delegate's content.
    return names(sidebar.tableView()->rowsModel()->rows());
}

} // namespace sidebar_test
