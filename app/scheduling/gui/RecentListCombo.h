#pragma once
// A combo box that remembers what was entered in it: up to 10 entries, the most recent first, kept in
// the program's settings together with the last current text.
#include <QComboBox>
#include <string>

#include "QdxTypes.h"

class CRecentListCombo : public QComboBox {
    Q_OBJECT
public:
    explicit CRecentListCombo(BOOL allowSort = FALSE, QWidget* parent = nullptr);

    // Fills the list from section/<keyPrefix><n> (n from 0) and, when keepLast, shows the last text
    // (stored under lastKey, or under keyPrefix when lastKey is null or empty). Returns that text.
    QString LoadHistory(const char* section, const char* keyPrefix, BOOL keepLast = TRUE,
                        const char* lastKey = nullptr);
    // Puts a text (blanks trimmed) at the top, dropping an older entry equal to it regardless of case.
    int AddToHistory(const QString& text);
    // Writes the list back; with addCurrent the current text goes to the top first.
    void SaveHistory(BOOL addCurrent = TRUE);

    int GetMaxHistoryItems() const { return m_nMaxHistoryItems; }
    void SetMaxHistoryItems(int max) { m_nMaxHistoryItems = max; }

private:
    std::string LastValueName() const;
    std::string EntryName(int index) const { return m_strKeyPrefix + std::to_string(index); }

    std::string m_strSection;
    std::string m_strKeyPrefix;
    std::string m_strLastKey;
    BOOL m_bKeepLast = TRUE;
    int m_nMaxHistoryItems = 10;
    BOOL m_bAllowSort;
};
