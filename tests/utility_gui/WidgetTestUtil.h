#pragma once
// Helpers of the widget tests: pictures made by independent tools, pixel reading.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>

#include "GdiTypes.h"
#include "GuiTestApp.h"
#include "NetNamespace.h"

// Runs a program from an argument list (no shell), feeding `input`; its standard output, or an empty
// array with a test failure saying why when it does not start, finish or succeed. No wait of its own:
// CTest's timeout bounds a tool that hangs.
inline QByteArray RunTool(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(-1)) {
        ADD_FAILURE() << program.toStdString() << " did not start: " << process.errorString().toStdString();
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(-1)) {
        ADD_FAILURE() << program.toStdString() << " did not finish: " << process.errorString().toStdString();
        process.kill();
        process.waitForFinished(-1);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed (exit " << process.exitCode()
                      << "): " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

// A binary PPM of w x h pixels coloured by `color(x, y)`.
inline QByteArray MakePpm(int w, int h, const std::function<QColor(int, int)>& color) {
    QByteArray ppm = QByteArray("P6\n") + QByteArray::number(w) + " " + QByteArray::number(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            QColor c = color(x, y);
            ppm.append(char(c.red())).append(char(c.green())).append(char(c.blue()));
        }
    return ppm;
}

// The picture as a BMP of the given depth, written by netpbm's ppmtobmp.
inline QByteArray NetpbmBmp(const QByteArray& ppm, int bpp) {
    return RunTool("ppmtobmp", {"-bpp", QString::number(bpp)}, ppm);
}

#define REQUIRE_PROGRAM(name)                                                       \
    do {                                                                            \
        if (FindProgram(name).empty()) GTEST_SKIP() << name << " is not installed"; \
    } while (0)

// Runs make_dib.py (beside this file) to write `path`.
inline void MakeDib(const std::string& path, const QStringList& options) {
    QStringList args{QStringLiteral(VANTREL_SOURCE_DIR "/tests/utility_gui/make_dib.py"),
                     QString::fromStdString(path)};
    RunTool("python3", args + options);
}

// Palette entry i of the pictures make_dib.py writes.
inline QColor MakeDibEntry(int i) {
    return QColor(i % 256, 255 - i % 256, (3 * i) % 256);
}

inline QRgb Px(const QImage& image, int x, int y) {
    return image.pixel(x, y) | 0xFF000000u;
}
inline QRgb Rgb(int r, int g, int b) {
    return qRgb(r, g, b);
}

// The widget as it paints, at one device pixel per pixel.
inline QImage Grab(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The bounding box of the pixels of one colour.
inline QRect BoxOf(const QImage& image, QRgb color) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (Px(image, x, y) == (color | 0xFF000000u)) box |= QRect(x, y, 1, 1);
    return box;
}
