// The floor of a PNG-to-PNG copy for bench/peers.sh: libpng decodes the
// source whole, then encodes an already reduced picture (raw RGBA, given)
// at deflate level 5 with no row filters, as the copies are encoded. No
// resampling, so nothing that decodes and encodes the same pixels can be
// much faster.
//
//   bench_PngFloor SOURCE.png REF.rgba WIDTH HEIGHT OUT.png
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <png.h>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s SOURCE.png REF.rgba WIDTH HEIGHT OUT.png\n", argv[0]);
        return 2;
    }
    png_image in{};
    in.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&in, argv[1])) return 1;
    in.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(in));
    if (!png_image_finish_read(&in, nullptr, pixels.data(), 0, nullptr)) return 1;

    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    std::vector<png_byte> ref(size_t(w) * size_t(h) * 4);
    std::FILE* f = std::fopen(argv[2], "rb");
    if (!f || std::fread(ref.data(), 1, ref.size(), f) != ref.size()) return 1;
    std::fclose(f);

    std::FILE* out = std::fopen(argv[5], "wb");
    if (!out) return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, out);
    png_set_compression_level(png, 5);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, ref.data() + size_t(y) * size_t(w) * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return 0;
}
