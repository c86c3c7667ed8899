/* The binary interface between the program and its report plug-ins (Plugins/KPV<Name>.so).
 *
 * Other tools load these modules too, so everything here is fixed: the exported names and their
 * arguments, the layouts of the C structs, the message numbers and the order of the virtual functions
 * of CFlpGrf. Append new virtual functions at the end of CFlpGrf only. */
#ifndef VANTREL_PLUGIN_API_H
#define VANTREL_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A result block: a buffer from the C heap (malloc, calloc or realloc) holding one NUL-terminated
 * text, exactly its length + 1 bytes. The plug-in allocates it, the host takes it over and releases it
 * with free(). */
typedef void* HGLOBAL;

/* The progress window handed to the plug-ins. Messages are delivered synchronously through send(),
 * which answers like SendMessage. */
typedef intptr_t (*PROGRESS_SEND)(void* ctx, unsigned msg, uintptr_t wParam, intptr_t lParam);
typedef struct ProgressWindow {
    void* ctx;
    PROGRESS_SEND send;
} ProgressWindow;
typedef ProgressWindow* HWND;

enum {
    WM_PROGRESS_SETPOS = 0x0400 + 1,      /* wParam: position 0..100 */
    WM_PROGRESS_SHOW = 0x0400 + 2,        /* shows the bar, range 0..100 */
    WM_PROGRESS_HIDE = 0x0400 + 3,        /* hides the dialog */
    WM_PROGRESS_QUERYCANCEL = 0x0400 + 4, /* nonzero once the user confirmed a cancel */
};

/* Local date and time of a range end; milliseconds 0, day of week (0 = Sunday) filled in. */
typedef struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} SYSTEMTIME;

/* Value of a chart property, cell or method argument. Texts are only borrowed for the call. */
enum {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_BOOL = 11,
};
typedef struct VARIANT {
    uint16_t vt;
    union {
        int16_t iVal;
        int32_t lVal;
        int32_t boolVal; /* nonzero is TRUE */
        double dblVal;
        const char* bstrVal;
    };
} VARIANT;

#ifdef __cplusplus
} /* extern "C" */

/* The host's chart control. A plug-in reaches it only through the virtual functions, so it binds to
 * no symbol of the host; the named setters below are inline conveniences over SetProperty. The host
 * owns the object: a plug-in never deletes it. */
class CFlpGrf {
public:
    /* Puts a property by dispatch id; unknown ids are ignored. */
    virtual void SetProperty(int32_t dispid, const VARIANT* value) = 0;
    /* Reads a property; FALSE (0) and VT_EMPTY when it was never set. */
    virtual int GetProperty(int32_t dispid, VARIANT* value) = 0;
    /* Puts the cell at row, column (dispatch id 244). */
    virtual void PutCellData(int32_t row, int32_t column, const VARIANT* value) = 0;
    /* Calls a method by dispatch id (169 writes the picture); result may be NULL. */
    virtual int Invoke(int32_t dispid, const VARIANT* args, int32_t argCount, VARIANT* result) = 0;
    /* The window's client area in pixels. */
    virtual void GetClientSize(int32_t* width, int32_t* height) = 0;
    /* Resizes the window; position and stacking order stay. */
    virtual void SetWindowSize(int32_t width, int32_t height) = 0;

    enum : int32_t { DISPID_BACKCOLOR = -501, DISPID_CELLDATA = 244, DISPID_EXPORTIMAGE = 169 };

    static VARIANT I2(int16_t v) {
        VARIANT r{};
        r.vt = VT_I2;
        r.iVal = v;
        return r;
    }
    static VARIANT I4(int32_t v) {
        VARIANT r{};
        r.vt = VT_I4;
        r.lVal = v;
        return r;
    }
    static VARIANT Bool(int v) {
        VARIANT r{};
        r.vt = VT_BOOL;
        r.boolVal = v ? 1 : 0;
        return r;
    }
    static VARIANT Text(const char* v) {
        VARIANT r{};
        r.vt = VT_BSTR;
        r.bstrVal = v;
        return r;
    }

    void PutI2(int32_t id, int16_t v) {
        VARIANT x = I2(v);
        SetProperty(id, &x);
    }
    void PutI4(int32_t id, int32_t v) {
        VARIANT x = I4(v);
        SetProperty(id, &x);
    }
    void PutText(int32_t id, const char* v) {
        VARIANT x = Text(v);
        SetProperty(id, &x);
    }

    void SetProp04(int32_t v) { PutI4(4, v); }
    void SetProp0A(int v) {
        VARIANT x = Bool(v);
        SetProperty(10, &x);
    }
    void SetProp1D(const char* v) { PutText(29, v); }
    void SetProp21(int16_t v) { PutI2(33, v); }
    void SetProp22(int32_t v) { PutI4(34, v); }
    void SetProp23(int32_t v) { PutI4(35, v); }
    void SetProp30(int16_t v) { PutI2(48, v); }
    void SetProp31(int32_t v) { PutI4(49, v); }
    void SetProp34(int16_t v) { PutI2(52, v); }
    int16_t GetProp38() {
        VARIANT x{};
        return GetProperty(56, &x) && x.vt == VT_I2 ? x.iVal : 0;
    }
    void SetProp3A(const char* v) { PutText(58, v); }
    void SetProp47(int32_t v) { PutI4(71, v); }
    void SetProp50(const char* v) { PutText(80, v); }
    void SetProp53(int16_t v) { PutI2(83, v); }
    void SetProp55(int32_t v) { PutI4(85, v); }
    void SetProp8A(int32_t v) { PutI4(138, v); }
    /* A COLORREF: 0x00BBGGRR. */
    void SetBackColor(uint32_t v) { PutI4(DISPID_BACKCOLOR, (int32_t)v); }
    void SetCellData(int32_t row, int32_t column, const VARIANT& v) { PutCellData(row, column, &v); }
    void SetCellData(int32_t row, int32_t column, const char* text) { SetCellData(row, column, Text(text)); }
    void SetCellData(int32_t row, int32_t column, int32_t value) { SetCellData(row, column, I4(value)); }
    /* Writes the chart as a GIF of width x height pixels; dpi goes as a 16-bit variant. */
    int ExportImage(const char* path, int16_t width, int16_t height, int16_t dpi) {
        VARIANT args[5] = {Text(path), I2(width), I2(height), I2(dpi), VARIANT{}};
        VARIANT result{};
        Invoke(DISPID_EXPORTIMAGE, args, 5, &result);
        return result.vt == VT_BOOL ? result.boolVal : 0;
    }

protected:
    ~CFlpGrf() = default;
};
#else
typedef struct CFlpGrf CFlpGrf;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The entry points of a plug-in module (SetProgressWnd is optional). */
typedef const char* (*PFN_GETPLUGINNAME)(void);
typedef const char* (*PFN_GETOPTIONS)(void);
typedef void (*PFN_GETSIZE)(const char* options, int* width, int* height);
typedef int (*PFN_PREPARER)(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                            const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to);
typedef void (*PFN_SETPROGRESSWND)(HWND wnd);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Marks a plug-in's entry point: C linkage, the only symbols the module exports. */
#ifdef __cplusplus
#define KPV_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define KPV_EXPORT __attribute__((visibility("default")))
#endif

#endif
