/*
 * Stands in for the host's chart and progress window, so that a test can see what a plug-in did to
 * them. The chart turns calls into text lines in one shared list, and the Expected helpers build
 * lines in the same format, to be joined with Append and compared in order. A change to the
 * wording in one place must therefore be made in the other too. The progress recorder keeps its
 * messages separately and can ask a report to stop.
 */
#pragma once
// A chart that records every property put, cell and window call as one line of text, in order.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "PluginApi.h"

class CRecordingChart : public CFlpGrf {
public:
    std::vector<std::string> calls;
    int clientWidth = 300, clientHeight = 300;

    // The type tag is part of the text, so a 16-bit 1 (I2:1) and a 32-bit 1 (I4:1) do not compare
    // equal. A null pointer gives "null", and a type without a case gives "EMPTY".
    static std::string Value(const VARIANT* v) {
        if (!v) return "null";
        switch (v->vt) {
            case VT_I2:
                return "I2:" + std::to_string(v->iVal);
            case VT_I4:
                return "I4:" + std::to_string(v->lVal);
            case VT_BOOL:
                return std::string("BOOL:") + (v->boolVal ? "TRUE" : "FALSE");
            case VT_BSTR:
                return std::string("TEXT:") + (v->bstrVal ? v->bstrVal : "");
            case VT_R8:
                return "R8:" + std::to_string(v->dblVal);
            default:
                return "EMPTY";
        }
    }
    void SetProperty(int32_t dispid, const VARIANT* value) override {
        calls.push_back("prop " + std::to_string(dispid) + " " + Value(value));
    }
    // Reads leave no line in calls, and the caller gets back a default VARIANT.
    int GetProperty(int32_t, VARIANT* value) override {
        if (value) *value = VARIANT{};
        return 0;
    }
    void PutCellData(int32_t row, int32_t column, const VARIANT* value) override {
        calls.push_back("cell " + std::to_string(row) + "," + std::to_string(column) + " " + Value(value));
    }
    // Only the id is recorded, so a test cannot tell two calls apart by their arguments.
    int Invoke(int32_t dispid, const VARIANT*, int32_t, VARIANT* result) override {
        calls.push_back("invoke " + std::to_string(dispid));
        if (result) *result = VARIANT{};
        return 0;
    }
    void GetClientSize(int32_t* width, int32_t* height) override {
        calls.push_back("getclientsize");
        *width = clientWidth;
        *height = clientHeight;
    }
    void SetWindowSize(int32_t width, int32_t height) override {
        calls.push_back("setwindowsize " + std::to_string(width) + "x" + std::to_string(height));
        // The new size is kept so that a later GetClientSize answers with it, as a resized window
        // would.
        clientWidth = width;
        clientHeight = height;
    }
    // Number of data points put (value cells).
    int Points() const {
        int n = 0;
        // Column 1 holds the values and column 0 the labels: "cell 3,1 I4:7" counts, while "cell
        // 3,0 TEXT:a" does not.
        for (const auto& c : calls) n += c.starts_with("cell ") && c.find(",1 ") != std::string::npos;
        return n;
    }
    bool Has(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    std::string Joined() const {
        std::string s;
        for (const auto& c : calls) s += c + "\n";
        return s;
    }
};

// The chart recipe's fixed parts, spelled out independently of the plug-ins' code.
inline std::vector<std::string> ExpectedPreamble(bool withHits = true) {
    std::vector<std::string> v = {"prop 85 I4:0", "prop 71 I4:16777215", "prop -501 I4:12632256",
                                  "prop 4 I4:1"};
    if (withHits) v.push_back("prop 29 TEXT:HITS");
    v.push_back("prop 10 BOOL:TRUE");
    return v;
}
inline std::vector<std::string> ExpectedLayout(int rows, const std::string& title, bool grey) {
    std::vector<std::string> v;
    // A negative row count leaves this line out of the expectation.
    if (rows >= 0) v.push_back("prop 52 I2:" + std::to_string(rows));
    for (const char* s : {"prop 33 I2:0", "prop 34 I4:0", "prop 33 I2:1", "prop 34 I4:1", "prop 49 I4:3"})
        v.push_back(s);
    v.push_back("prop 80 TEXT:" + title);
    // Grey adds a second put of property -501, after the one in the preamble, so both must appear
    // in the record.
    if (grey) v.push_back("prop -501 I4:13421772");
    return v;
}
// Rows count from 1 but property 33 gets a number from 0: k = 3 expects cells 3,0 and 3,1, then
// "prop 33 I2:2".
inline std::vector<std::string> ExpectedPoint(int k, const std::string& label, int count) {
    return {"cell " + std::to_string(k) + ",0 TEXT:" + label,
            "cell " + std::to_string(k) + ",1 I4:" + std::to_string(count),
            "prop 33 I2:" + std::to_string(k - 1),
            "prop 138 I4:1",
            "prop 48 I2:0",
            "prop 35 I4:4194304"};
}
inline void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Host-side progress window that records messages and cancels on demand.
struct CRecordingProgress {
    std::vector<std::pair<unsigned, uintptr_t>> messages;
    int cancelAtQuery = -1;  // answer nonzero to this QUERYCANCEL (0-based), -1 never
    int queries = 0;
    // The window carries this object's address, so the recorder must outlive its use and should
    // not be copied or moved: a copy's window would still report to the original.
    ProgressWindow wnd{this, &CRecordingProgress::Send};

    static intptr_t Send(void* ctx, unsigned msg, uintptr_t wParam, intptr_t) {
        auto* self = static_cast<CRecordingProgress*>(ctx);
        self->messages.emplace_back(msg, wParam);
        // The count before the increment is compared, so cancelAtQuery = 2 answers 0, 0, 1 and
        // then 0 again. Just one query is refused, and -1 never matches because counting starts at
        // 0.
        if (msg == WM_PROGRESS_QUERYCANCEL) return self->queries++ == self->cancelAtQuery ? 1 : 0;
        return 0;
    }
    size_t Count(unsigned msg) const {
        size_t n = 0;
        for (auto& m : messages) n += m.first == msg;
        return n;
    }
};
