/*
 * Decodes a whole GIF and reports its screen size, frame count and palette size, so that tests can
 * check a written picture.
 */
#pragma once
// Reads a GIF with giflib, a decoder independent of the one that wrote it.
#include <gif_lib.h>

#include <string>

struct GifInfo {
    bool ok = false;
    int width = 0, height = 0, frames = 0, colors = 0;
};

inline GifInfo ReadGif(const std::string& path) {
    GifInfo info;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return info;
    if (DGifSlurp(gif) == GIF_OK) {
        info.ok = true;
        info.width = gif->SWidth;
        info.height = gif->SHeight;
        info.frames = gif->ImageCount;
        // The global palette comes first; the first frame's own is used when there is none.
        const ColorMapObject* map = gif->SColorMap    ? gif->SColorMap
                                    : gif->ImageCount ? gif->SavedImages[0].ImageDesc.ColorMap
                                                      : nullptr;
        info.colors = map ? map->ColorCount : 0;
        if (gif->ImageCount > 0) {
            const GifImageDesc& d = gif->SavedImages[0].ImageDesc;
            // A file that decodes still fails if its first frame does not fill the screen.
            info.ok = d.Width == gif->SWidth && d.Height == gif->SHeight;
        }
    }
    DGifCloseFile(gif, &error);
    return info;
}
