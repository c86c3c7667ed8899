/*
 * Fills a combo box from numbered settings values, moves each newly used text to the top, and
 * writes the rows back under the same names. LoadHistory comes first, since it records the section
 * and prefix the other methods work with; without them AddToHistory just appends and SaveHistory
 * returns at once. The combo's own rows are the working list, so nothing reaches the settings
 * until SaveHistory.
 */
#include "RecentListCombo.h"

#include <QLineEdit>

#include "SettingsStore.h"

namespace {
std::string Bytes(const QString& text) {
    return text.toLocal8Bit().toStdString();
}
QString Text(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
int FindNoCase(const QComboBox& combo, const QString& text, int from) {
    for (int i = from; i < combo.count(); ++i)
        if (combo.itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
    return -1;
}
}  // namespace

CRecentListCombo::CRecentListCombo(BOOL allowSort, QWidget* parent)
    : QComboBox(parent), m_bAllowSort(allowSort) {
    // The list is in order of recency; Enter in the edit field adds nothing by itself.
    setInsertPolicy(QComboBox::NoInsert);
}

std::string CRecentListCombo::LastValueName() const {
    // With no separate key and the prefix "Url", the entries are Url0, Url1 and so on, and the
    // last text goes under plain Url, which no entry name can equal.
    if (!m_strLastKey.empty()) return m_strLastKey;
    if (!m_strKeyPrefix.empty()) return m_strKeyPrefix;
    return "Last";
}

QString CRecentListCombo::LoadHistory(const char* section, const char* keyPrefix, BOOL keepLast,
                                      const char* lastKey) {
    if (!section || !*section || !keyPrefix) return QString();
    m_strSection = section;
    m_strKeyPrefix = keyPrefix;
    m_strLastKey = lastKey ? lastKey : "";
    m_bKeepLast = keepLast;
    const CSettingsStore settings = CSettingsStore::AppSettings();
    for (int i = 0; i < m_nMaxHistoryItems; ++i) {
        const std::string entry = settings.GetString(m_strSection, EntryName(i), "");
        // The first missing or empty value ends the list: with 0, 1 and 3 stored, 3 is not loaded.
        if (entry.empty()) break;
        addItem(Text(entry));
    }
    // Filling selects the first entry; the field shows only a stored last text.
    setCurrentIndex(-1);
    if (!m_bKeepLast) return QString();
    const QString last = Text(settings.GetString(m_strSection, LastValueName(), ""));
    if (!last.isEmpty()) {
        // The match ignores case, so the row shown may be spelled differently from the stored text
        // that is returned.
        const int found = FindNoCase(*this, last, 0);
        if (found >= 0) {
            setCurrentIndex(found);
        } else if (isEditable()) {
            setEditText(last);
        }
    }
    return last;
}

int CRecentListCombo::AddToHistory(const QString& given) {
    if (m_strSection.empty() || m_strKeyPrefix.empty()) {
        addItem(given);
        return count() - 1;
    }
    QString text = given;
    while (text.startsWith(QLatin1Char(' '))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    insertItem(0, text);
    // The search starts at 1 to pass over the row just inserted: adding b to A, B, C gives b, A,
    // B, C, and row 2 is removed.
    int older = FindNoCase(*this, text, 1);
    if (older >= 1) removeItem(older);
    while (count() > m_nMaxHistoryItems) removeItem(m_nMaxHistoryItems);
    setCurrentIndex(0);
    return 0;
}

void CRecentListCombo::SaveHistory(BOOL addCurrent) {
    if (m_strSection.empty()) return;
    if (addCurrent) {
        const QString current = currentText().trimmed();
        if (!current.isEmpty()) AddToHistory(current);
    }
    CSettingsStore settings = CSettingsStore::AppSettings();
    for (int i = 0; i < count(); ++i) settings.SetString(m_strSection, EntryName(i), Bytes(itemText(i)));
    // Values left from a longer list go, up to the first gap.
    for (int i = count(); i <= 999; ++i) {
        std::string stale;
        // With 4 rows now and 7 stored before, values 4 to 6 are deleted and the missing 7 ends
        // the loop.
        if (!settings.ReadString(m_strSection, EntryName(i), stale) || stale.empty()) break;
        settings.DeleteValue(m_strSection, EntryName(i));
    }
    if (m_bKeepLast) settings.SetString(m_strSection, LastValueName(), Bytes(currentText()));
}
