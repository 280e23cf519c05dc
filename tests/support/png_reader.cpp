/*
 * Decodes a picture file into tightly packed RGB bytes through a MuPDF context that lives for one
 * call. MuPDF reports errors by longjmp, so the decoding helper catches them and hands back text,
 * which the public function throws as a C++ exception once the context is dropped.
 */
#include "png_reader.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <mupdf/fitz.h>
}

namespace fixture {

namespace {

// Loads the picture into an RGB pixmap without alpha; null with `error` set on failure.
fz_pixmap* load(fz_context* ctx, const char* path, char* error, std::size_t size) {
    fz_image* image = nullptr;
    fz_pixmap* decoded = nullptr;
    fz_pixmap* rgb = nullptr;
    // fz_try rests on setjmp: without fz_var, values assigned inside the block could be lost when
    // an error jumps to the cleanup.
    fz_var(image);
    fz_var(decoded);
    fz_var(rgb);
    fz_try(ctx) {
        image = fz_new_image_from_file(ctx, path);
        decoded = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        rgb = fz_convert_pixmap(ctx, decoded, fz_device_rgb(ctx), nullptr, nullptr,
                                fz_default_color_params, 0);
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, decoded);
        fz_drop_image(ctx, image);
    }
    fz_catch(ctx) {
        const char* message = fz_caught_message(ctx);
        // Copied out because the message belongs to the context, which the caller drops before
        // throwing.
        std::snprintf(error, size, "%s", message ? message : "unknown error");
        rgb = nullptr;
    }
    return rgb;
}

}  // namespace

Picture read_png(const std::string& path) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        throw std::runtime_error("out of memory");
    fz_register_document_handlers(ctx);
    char error[512] = "";
    fz_pixmap* pix = load(ctx, path.c_str(), error, sizeof error);
    if (!pix) {
        fz_drop_context(ctx);
        throw std::runtime_error("cannot read " + path + ": " + error);
    }
    Picture picture;
    picture.width = pix->w;
    picture.height = pix->h;
    picture.components = pix->n;
    // Rows are copied singly because stride may exceed w * n; Picture::at expects no padding: at
    // width 3 with 3 components, pixel (1, 2) starts at (2 * 3 + 1) * 3 = 21.
    for (int y = 0; y < pix->h; ++y) {
        const unsigned char* row = pix->samples + static_cast<std::ptrdiff_t>(y) * pix->stride;
        picture.samples.insert(picture.samples.end(), row,
                               row + static_cast<std::ptrdiff_t>(pix->w) * pix->n);
    }
    fz_drop_pixmap(ctx, pix);
    fz_drop_context(ctx);
    return picture;
}

}  // namespace fixture
