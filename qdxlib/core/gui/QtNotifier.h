#pragma once
#include "Notifier.h"

// Shows the boxes of the core code as real message boxes: caption, icon and buttons from the MB_*
// style, the text always as plain text. Owned by the active modal dialog (or active window) when
// there is one.
class QDX_API CQtNotifier : public INotifier {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
};
