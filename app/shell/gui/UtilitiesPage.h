#pragma once
#include <QWidget>
#include <ctime>

#include "QdxTypes.h"

class CSite;
class QComboBox;
class QDateEdit;

// "Utilities" page: purges the hits older than a chosen date from the site at once.
class CUtilitiesPage : public QWidget {
    Q_OBJECT
public:
    explicit CUtilitiesPage(CSite* site, QWidget* parent = nullptr);

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // Selects "Older than 1 year" and applies it.
    void OnInitDialog();
    // The prior-to time from the chosen range, counted from now (ClockNow).
    void OnSelChangeRange();
    void OnPurge();

    CSite* m_pSite;
    QComboBox* m_cbRange;
    time_t m_timePriorTo = 0;

private:
    QDateEdit* m_pPicker;
};
