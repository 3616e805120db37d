/*
 * Builds the test inputs for the imaging tests: OpenCV encodes ordinary images, and the odd
 * formats OpenCV cannot make (EXIF-tagged JPEGs, PNGs and BMPs whose headers overstate their size,
 * grey-with-alpha PNGs, palette GIFs, CMYK JPEGs) are assembled byte by byte. The byte builders
 * share the little- and big-endian writers and the PNG chunk writer in the anonymous namespace.
 * The pixel generators are seeded, so a test gets the same image on every run. The rest are
 * measuring helpers that compare decoded pixels with a tolerance.
 */
#include "image_fixtures.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <jpeglib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace orlune::test {

namespace {

// Takes a 32-bit value but writes only its low 16 bits, low byte first; callers rely on this to
// truncate.
void put_le16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
// Low half first, so 0x11223344 is written as 44 33 22 11.
void put_le32(std::string& out, std::uint32_t value) {
  put_le16(out, value & 0xFFFF);
  put_le16(out, value >> 16);
}
// Most significant byte first, the order PNG uses for chunk lengths and CRCs.
void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Bitwise reflected CRC-32 as PNG requires, without a lookup table; 0u - (crc & 1u) is all ones
// when the low bit is set and zero otherwise, so the polynomial is XORed in only on odd values.
std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The CRC covers the type and body but not the length, so a chunk with an empty body (IEND) still
// has a four-byte CRC.
void put_png_chunk(std::string& out, const std::string& type, const std::string& body) {
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  out += type + body;
  put_be32(out, crc32(type + body));
}

}  // namespace

// params are OpenCV flag/value pairs; an encoder refusal becomes std::runtime_error rather than an
// empty string.
std::string encode(const cv::Mat& image, const std::string& extension, const std::vector<int>& params) {
  std::vector<uchar> buffer;
  if (!cv::imencode(extension, image, buffer, params)) throw std::runtime_error("fixture encoding failed");
  return std::string(buffer.begin(), buffer.end());
}

std::string jpeg(const cv::Mat& image, int quality) {
  return encode(image, ".jpg", {cv::IMWRITE_JPEG_QUALITY, quality});
}

std::string png(const cv::Mat& image) { return encode(image, ".png"); }

// Odd sizes give the extra column or row to the right and bottom quadrants: width 5 gives 2 red
// and 3 green columns.
cv::Mat quadrants(int width, int height) {
  cv::Mat image(height, width, CV_8UC3);
  image(cv::Rect(0, 0, width / 2, height / 2)).setTo(RED);
  image(cv::Rect(width / 2, 0, width - width / 2, height / 2)).setTo(GREEN);
  image(cv::Rect(0, height / 2, width / 2, height - height / 2)).setTo(BLUE);
  image(cv::Rect(width / 2, height / 2, width - width / 2, height - height / 2)).setTo(WHITE);
  return image;
}

// Each channel is a gradient: x * 255 / width runs from 0 to just under 255 across the row, the
// third channel stays near 64 to 191. Noise of amplitude 255 draws from -127 to 127, and
// saturate_cast clamps the sum into 0 to 255.
cv::Mat textured(int width, int height, int noise_amplitude, unsigned seed) {
  cv::Mat image(height, width, CV_8UC3);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-noise_amplitude / 2, noise_amplitude / 2);
  for (int y = 0; y < height; ++y) {
    auto* row = image.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) {
      const int base[3] = {x * 255 / width, y * 255 / height, (x + y) * 127 / (width + height) + 64};
      for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uchar>(base[c] + noise(random));
    }
  }
  return image;
}

cv::Mat blocky_noise(int width, int height, int block, unsigned seed) {
  // Rounds up so the blocks cover the whole image: width 10 with block 3 gives 4 block columns, 12
  // pixels, later cropped to 10.
  cv::Mat small((height + block - 1) / block, (width + block - 1) / block, CV_8UC3);
  // Seeds OpenCV's own generator so randu repeats, which also changes that generator's state for
  // any later caller on this thread.
  cv::theRNG().state = seed;
  cv::randu(small, 0, 256);
  cv::Mat large;
  // Nearest-neighbour keeps every block a flat colour with hard edges.
  cv::resize(small, large, cv::Size(small.cols * block, small.rows * block), 0, 0, cv::INTER_NEAREST);
  // clone() makes the crop own its pixels instead of viewing the larger image.
  return large(cv::Rect(0, 0, width, height)).clone();
}

cv::Mat solid(int width, int height, const cv::Scalar& colour, int type) {
  return cv::Mat(height, width, type, colour);
}

// Requires jpeg_bytes to start with the two-byte start-of-image marker: the new APP1 segment is
// spliced in right after it. The TIFF part is 26 bytes, so the payload is 32 and the length field,
// which counts itself but not the marker, is 34.
std::string with_exif_orientation(const std::string& jpeg_bytes, int orientation) {
  std::string tiff = "II";
  put_le16(tiff, 42);
  put_le32(tiff, 8);  // first directory right after the header
  put_le16(tiff, 1);  // one entry
  put_le16(tiff, 0x0112);
  put_le16(tiff, 3);  // SHORT
  put_le32(tiff, 1);
  // A SHORT fits in the four-byte value field, so the value sits in its first two bytes and the
  // next line pads the rest.
  put_le16(tiff, static_cast<std::uint32_t>(orientation));
  put_le16(tiff, 0);
  put_le32(tiff, 0);  // no next directory
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  std::string segment = "\xFF\xE1";
  const auto length = static_cast<std::uint32_t>(payload.size() + 2);
  segment.push_back(static_cast<char>(length >> 8));
  segment.push_back(static_cast<char>(length & 0xFF));
  segment += payload;
  return jpeg_bytes.substr(0, 2) + segment + jpeg_bytes.substr(2);
}

// The pixel stream is fixed and does not depend on the claimed size, so a large claim leaves
// almost all pixels missing.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  put_png_chunk(out, "IHDR", header);
  put_png_chunk(out, "IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
  put_png_chunk(out, "IEND", "");
  return out;
}

// Each row is one filter byte then grey and alpha per pixel: 20 × 20 gives 20 × (1 + 40) = 820
// bytes. raw must not exceed 65535 bytes, because a single stored block's length is written as 16
// bits.
std::string grey_alpha_png(int width, int height, std::uint8_t grey, std::uint8_t alpha) {
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // no row filter
    for (int x = 0; x < width; ++x) {
      raw.push_back(static_cast<char>(grey));
      raw.push_back(static_cast<char>(alpha));
    }
  }
  // zlib stream of one stored (uncompressed) deflate block.
  std::string zlib("\x78\x01\x01", 3);
  put_le16(zlib, static_cast<std::uint32_t>(raw.size()));
  // The stored block's second length is the one's complement of the first, kept to 16 bits.
  put_le16(zlib, static_cast<std::uint32_t>(~raw.size() & 0xFFFF));
  zlib += raw;
  // Adler-32 of the uncompressed data, the checksum zlib puts after the deflate stream.
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  // b in the high half, a in the low half, written big-endian.
  put_be32(zlib, (b << 16) | a);

  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_be32(header, static_cast<std::uint32_t>(width));
  put_be32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x04\x00\x00\x00", 5);  // 8-bit grey with alpha
  put_png_chunk(out, "IHDR", header);
  put_png_chunk(out, "IDAT", zlib);
  put_png_chunk(out, "IEND", "");
  return out;
}

// Header fields in order: file size 70 (54-byte header plus 16 pixel bytes), reserved, pixel
// offset 54, info header size 40, then width and height.
std::string bmp_claiming(std::int32_t width, std::int32_t height) {
  std::string out = "BM";
  put_le32(out, 54 + 16);
  put_le32(out, 0);
  put_le32(out, 54);
  put_le32(out, 40);
  put_le32(out, static_cast<std::uint32_t>(width));
  put_le32(out, static_cast<std::uint32_t>(height));
  put_le16(out, 1);
  put_le16(out, 24);
  put_le32(out, 0);  // uncompressed
  // Image size, the two resolutions and both colour counts, all zero.
  for (int i = 0; i < 5; ++i) put_le32(out, 0);
  // 16 bytes is less than one padded row once width reaches 6 (18 bytes, padded to 20).
  out += std::string(16, '\x7f');
  return out;
}

// Palette entries past the fourth are ignored and missing ones become black; indices are not
// checked against width × height or the palette size.
std::string palette_gif(int width, int height, const std::vector<cv::Vec3b>& palette,
                        const std::vector<std::uint8_t>& indices, std::optional<int> transparent_index) {
  std::string out = "GIF89a";
  put_le16(out, static_cast<std::uint32_t>(width));
  put_le16(out, static_cast<std::uint32_t>(height));
  out += std::string("\xF1\x00\x00", 3);  // global table of 4 entries
  for (int i = 0; i < 4; ++i) {
    // GIF stores colours as RGB, so each BGR entry is written reversed.
    const cv::Vec3b bgr = i < static_cast<int>(palette.size()) ? palette[i] : cv::Vec3b{0, 0, 0};
    out.push_back(static_cast<char>(bgr[2]));
    out.push_back(static_cast<char>(bgr[1]));
    out.push_back(static_cast<char>(bgr[0]));
  }
  // The eight-byte block written here carries the transparent index as its seventh byte.
  if (transparent_index) {
    out += std::string("\x21\xF9\x04\x01\x00\x00", 6);
    out.push_back(static_cast<char>(*transparent_index));
    out.push_back('\0');
  }
  // Image descriptor at left 0, top 0, full size, with no local colour table.
  out.push_back('\x2C');
  put_le16(out, 0);
  put_le16(out, 0);
  put_le16(out, static_cast<std::uint32_t>(width));
  put_le16(out, static_cast<std::uint32_t>(height));
  out.push_back('\0');
  out.push_back('\x02');  // minimum code size: codes start 3 bits wide
  // A clear code before every pixel keeps the code table (and the code width) from growing.
  std::string data;
  // Bits are packed least significant first; bit_count stays below 8 after each emit, so the next
  // three-bit code always fits.
  std::uint32_t bits = 0;
  int bit_count = 0;
  const auto emit = [&](std::uint32_t code) {
    bits |= code << bit_count;
    bit_count += 3;
    while (bit_count >= 8) {
      data.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      bit_count -= 8;
    }
  };
  for (std::uint8_t index : indices) {
    // 4 is the clear code and 5 the end code for a minimum code size of 2.
    emit(4);
    emit(index);
  }
  emit(5);
  // Four pixels make 9 codes of 3 bits, 27 bits: three full bytes plus one byte holding the last 3
  // bits.
  if (bit_count > 0) data.push_back(static_cast<char>(bits & 0xFF));
  // Data sub-blocks hold at most 255 bytes, each preceded by its length; a zero-length block then
  // the trailer byte end the file.
  for (size_t at = 0; at < data.size(); at += 255) {
    const std::string block = data.substr(at, 255);
    out.push_back(static_cast<char>(block.size()));
    out += block;
  }
  out.push_back('\0');
  out.push_back('\x3B');
  return out;
}

// Every scanline repeats one row, so the image is two vertical bands; width 5 puts 2 columns in
// the left band.
std::string cmyk_jpeg(int width, int height, cv::Vec4b left_ink, cv::Vec4b right_ink) {
  jpeg_compress_struct compressor{};
  jpeg_error_mgr errors{};
  compressor.err = jpeg_std_error(&errors);
  jpeg_create_compress(&compressor);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates buffer and sets size when compression finishes; it is released with
  // std::free after the compressor is destroyed.
  jpeg_mem_dest(&compressor, &buffer, &size);
  compressor.image_width = static_cast<JDIMENSION>(width);
  compressor.image_height = static_cast<JDIMENSION>(height);
  compressor.input_components = 4;
  compressor.in_color_space = JCS_CMYK;
  // jpeg_set_defaults reads in_color_space, so the colour space must be set before it.
  jpeg_set_defaults(&compressor);
  jpeg_set_quality(&compressor, 95, TRUE);
  jpeg_start_compress(&compressor, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
  for (int x = 0; x < width; ++x) {
    const cv::Vec4b ink = x < width / 2 ? left_ink : right_ink;
    for (int c = 0; c < 4; ++c) row[static_cast<size_t>(x) * 4 + c] = static_cast<unsigned char>(255 - ink[c]);
  }
  while (compressor.next_scanline < compressor.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&compressor, rows, 1);
  }
  jpeg_finish_compress(&compressor);
  jpeg_destroy_compress(&compressor);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

double mean_abs_difference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  const cv::Scalar mean = cv::mean(difference);
  // cv::mean reports 0 for absent channels, so summing all four and dividing by the channel count
  // averages over every channel value: means 3, 6 and 0 give 3.
  return (mean[0] + mean[1] + mean[2] + mean[3]) / a.channels();
}

cv::Vec3d mean_colour(const cv::Mat& image, int x, int y, int radius) {
  // Clipping to the image lets squares shrink at the edges: radius 2 at (0, 0) averages 3 × 3
  // pixels instead of 5 × 5.
  const cv::Rect square = cv::Rect(x - radius, y - radius, 2 * radius + 1, 2 * radius + 1) &
                          cv::Rect(0, 0, image.cols, image.rows);
  const cv::Scalar mean = cv::mean(image(square));
  return {mean[0], mean[1], mean[2]};
}

// Only the first three channels are compared, each against the same absolute tolerance.
bool near(const cv::Vec3d& actual, const cv::Vec3b& expected, double tolerance) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(actual[c] - expected[c]) > tolerance) return false;
  }
  return true;
}

// A file that cannot be opened yields an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace orlune::test
