// Decodes the default window icon from its PNG file.
#include "icon.hpp"

#include <png.h>

#include <algorithm>
#include <cctype>

namespace context_gen {

using framework::fail;
using framework::Result;

namespace {

// png_image owns libpng state between begin and finish; free it on every path.
struct PngImage {
    // Value-initialised so every field is zero, which libpng's simplified API requires, together
    // with the version, before a read begins.
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    // Runs on every return path, including a failed begin or finish, releasing whatever the read
    // allocated.
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

// Compares the last four characters case-insensitively, so "ICON.PNG" matches but "a.png.bak" does
// not; names shorter than four characters never match.
bool is_png_name(const std::string& name) {
    if (name.size() < 4)
        return false;
    std::string extension = name.substr(name.size() - 4);
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".png";
}

} // namespace

Result<framework::Image> decode_png(const std::filesystem::path& path) {
    PngImage png;
    // On failure, message carries libpng's explanation, which is appended to the error.
    if (!png_image_begin_read_from_file(&png.image, path.c_str()))
        return fail("cannot decode PNG " + path.string() + ": " + png.image.message);
    // Set after begin, which fills in the header fields; asking for RGBA makes libpng convert any
    // source colour type and depth to 8-bit RGBA.
    png.image.format = PNG_FORMAT_RGBA;
    // Without this, libpng takes 16-bit samples lacking gamma information as linear light.
    png.image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;

    framework::Image image;
    image.width = png.image.width;
    image.height = png.image.height;
    // The buffer size follows from the format just chosen: a 32 by 32 RGBA image needs 4 × 32 × 32
    // = 4096 bytes.
    image.rgba.resize(PNG_IMAGE_SIZE(png.image));
    // No background and no colour map are supplied, and a row stride of 0 means rows are tightly
    // packed at the width the format implies.
    if (!png_image_finish_read(&png.image, nullptr, image.rgba.data(), 0, nullptr))
        return fail("cannot decode PNG " + path.string() + ": " + png.image.message);
    return image;
}

Result<framework::Image> decode_window_icon(const std::filesystem::path& base,
                                            const std::vector<std::string>& icons) {
    // Only the first PNG name counts, e.g. ["icon.ico", "a.png", "b.png"] picks a.png; later names
    // are ignored.
    const auto first_png = std::ranges::find_if(icons, is_png_name);
    if (first_png == icons.end())
        return fail("the icon list names no PNG file for the default window icon");
    const auto path = base / *first_png;
    auto image = decode_png(path);
    if (!image)
        return image;
    // The size is checked only after a full decode, so a wrong-sized icon still costs one read.
    if (image->width != WINDOW_ICON_SIZE || image->height != WINDOW_ICON_SIZE)
        return fail("default window icon " + path.string() + " is " + std::to_string(image->width) +
                    "x" + std::to_string(image->height) + " pixels; it must be 32x32");
    return image;
}

} // namespace context_gen
