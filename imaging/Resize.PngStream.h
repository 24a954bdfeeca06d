#pragma once
// PNG files of large images, written without libpng so that the image data
// can be deflated on several threads. The file is what EncodePng promises:
// 8 bits per channel, RGB or RGBA, filter type 0 on every row (compact:
// adaptive filters), not interlaced, zlib level 5, chunks IHDR, IDAT...,
// IEND only.
//
// The rows are cut into pieces of a fixed size (independent of the number of
// threads, so the bytes are the same on every machine). Each piece is
// deflated on its own at level 5 with the 32 KiB of rows before it as the
// dictionary and ends in a sync flush, the last one in the final block; the
// pieces joined behind one zlib header, with the Adler-32 of all rows
// combined from the pieces' checksums, form one ordinary zlib stream. The
// price is a few bytes per piece: the flush marker and a fresh block header.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Resize.Image.h"

namespace pm {

// Uncompressed size (filter bytes included) of one piece, about.
inline constexpr size_t kPngPieceBytes = size_t(256) << 10;

// Images with at least this many uncompressed bytes are worth the pieces;
// smaller ones are written as one stream by libpng.
inline constexpr size_t kPngPiecesFrom = size_t(1) << 20;

// Writes the PNG file of a well-formed image into out (overwritten). Returns
// false with a reason in *detail on failure; never throws.
// compact: each row gets the filter whose output looks smallest (of the
// five) and the colour of fully transparent pixels is written as 0; the file
// is otherwise the same.
bool WritePngInPieces(const TImage& image, std::vector<uint8_t>& out, std::string* detail,
                      bool compact = false) noexcept;

} // namespace pm
