#include "imaging/vips_decoder.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include <opencv2/imgproc.hpp>
#include <vips/vips.h>

#include "imaging/exif_orientation.h"

namespace orlune {

namespace {

struct VipsObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using VipsImagePtr = std::unique_ptr<VipsImage, VipsObjectUnref>;
using VipsRegionPtr = std::unique_ptr<VipsRegion, VipsObjectUnref>;

// Rows copied out of libvips per step. Small strips keep the pipeline's buffers small, and
// some loaders (GIF) slow down badly when asked for many rows at once.
constexpr int STRIP_ROWS = 64;

void ignore_vips_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libvips keeps failure texts in a process-wide buffer; nothing here reports them, so drop
// them rather than let the buffer grow.
std::nullopt_t vips_failed() {
  vips_error_clear();
  return std::nullopt;
}

int ceil_div(int value, int divisor) { return (value + divisor - 1) / divisor; }

bool is_jpeg(VipsImage* image) {
  const char* loader = nullptr;
  if (vips_image_get_typeof(image, VIPS_META_LOADER) == 0 ||
      vips_image_get_string(image, VIPS_META_LOADER, &loader) != 0 || loader == nullptr) {
    return false;
  }
  return std::string_view(loader).starts_with("jpegload");
}

VipsImage* open_header(const std::string& bytes) {
  return vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
                                    VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                                    nullptr);
}

// The largest DCT shrink (8, 4 or 2) whose output still covers `needed` (stored orientation);
// 1 when none does.
int jpeg_shrink_for(int stored_width, int stored_height, ImageSize needed) {
  for (int shrink : {8, 4, 2}) {
    if (ceil_div(stored_width, shrink) >= needed.width &&
        ceil_div(stored_height, shrink) >= needed.height) {
      return shrink;
    }
  }
  return 1;
}

VipsImagePtr open_jpeg_shrunk(const std::string& bytes, int shrink, ImageSize needed) {
  VipsImage* shrunk = nullptr;
  // libvips only reads from the buffer; the loader's signature is just not const-correct.
  if (vips_jpegload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &shrunk, "shrink",
                           shrink, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                           VIPS_FAIL_ON_TRUNCATED, nullptr) != 0) {
    vips_error_clear();
    return nullptr;
  }
  VipsImagePtr image(shrunk);
  if (vips_image_get_width(shrunk) < needed.width || vips_image_get_height(shrunk) < needed.height) {
    return nullptr;
  }
  return image;
}

// One step of the lazy pipeline: replaces `image` with the step's output, false on failure.
template <typename Step>
bool pipe(VipsImagePtr& image, Step step) {
  VipsImage* out = nullptr;
  if (step(image.get(), &out) != 0) return false;
  image.reset(out);
  return true;
}

bool keep_bands(VipsImagePtr& image, int count) {
  return pipe(image, [count](VipsImage* in, VipsImage** out) {
    return vips_extract_band(in, out, 0, "n", count, nullptr);
  });
}

// Alpha dropped, colour model converted to sRGB, exactly three 8-bit bands.
bool to_three_band_uchar(VipsImagePtr& image) {
  if (vips_image_hasalpha(image.get()) && !keep_bands(image, image->Bands - 1)) return false;
  if (vips_colourspace_issupported(image.get())) {
    if (!pipe(image, [](VipsImage* in, VipsImage** out) {
          return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
        })) {
      return false;
    }
  }
  if (image->Bands > 3 && !keep_bands(image, 3)) return false;
  if (image->Bands == 2 && !keep_bands(image, 1)) return false;
  if (image->Bands == 1) {
    if (!pipe(image, [](VipsImage* in, VipsImage** out) {
          VipsImage* bands[3] = {in, in, in};
          return vips_bandjoin(bands, out, 3, nullptr);
        })) {
      return false;
    }
  }
  if (image->BandFmt != VIPS_FORMAT_UCHAR) {
    const bool sixteen_bit = image->BandFmt == VIPS_FORMAT_USHORT;
    if (!pipe(image, [sixteen_bit](VipsImage* in, VipsImage** out) {
          return sixteen_bit ? vips_rshift_const1(in, out, 8, nullptr) : vips_copy(in, out, nullptr);
        }) ||
        !pipe(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); })) {
      return false;
    }
  }
  return image->Bands == 3;
}

// Runs the pipeline top to bottom in strips, writing BGR rows into a new matrix.
bool copy_to_bgr(VipsImage* image, cv::Mat& bgr) {
  const int width = vips_image_get_width(image);
  const int height = vips_image_get_height(image);
  bgr.create(height, width, CV_8UC3);
  VipsRegionPtr region(vips_region_new(image));
  if (!region) return false;
  for (int top = 0; top < height; top += STRIP_ROWS) {
    VipsRect strip{0, top, width, std::min(STRIP_ROWS, height - top)};
    if (vips_region_prepare(region.get(), &strip) != 0) return false;
    const cv::Mat rgb(strip.height, width, CV_8UC3, VIPS_REGION_ADDR(region.get(), 0, top),
                      static_cast<size_t>(VIPS_REGION_LSKIP(region.get())));
    cv::Mat rows = bgr.rowRange(top, top + strip.height);
    cv::cvtColor(rgb, rows, cv::COLOR_RGB2BGR);
  }
  return true;
}

}  // namespace

bool ensure_vips_started() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    if (vips_init("orlune") != 0) {
      vips_error_clear();
      return;
    }
    // No operation cache: every decode is of different bytes and cached pixels only cost memory.
    vips_cache_set_max(0);
    // Pipelines run in the calling worker thread; callers parallelise across photos.
    vips_concurrency_set(1);
    // Loaders that hand the bytes to large outside libraries (ImageMagick, PDF, slide scanners)
    // are not for bytes uploaded by strangers.
    vips_block_untrusted_set(TRUE);
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      ignore_vips_log, nullptr);
    started = true;
  });
  return started;
}

std::optional<DecodedImage> decode_with_vips(const std::string& bytes, const DecodeOptions& options) {
  if (!ensure_vips_started()) return std::nullopt;
  VipsImagePtr image(open_header(bytes));
  if (!image) return vips_failed();

  const int stored_width = vips_image_get_width(image.get());
  const int stored_height = vips_image_get_height(image.get());
  if (static_cast<std::int64_t>(stored_width) * stored_height > options.max_pixels) {
    vips_error_clear();
    throw ImageTooLargeError(stored_width, stored_height, options.max_pixels);
  }
  const int orientation = vips_image_get_orientation(image.get());
  const bool swapped = orientation_swaps_edges(orientation);
  const ImageSize full = swapped ? ImageSize{stored_height, stored_width}
                                 : ImageSize{stored_width, stored_height};

  if (options.fit_longest_edge > 0 && is_jpeg(image.get())) {
    const ImageSize target = fit_longest_edge(full, options.fit_longest_edge);
    const ImageSize needed = swapped ? ImageSize{target.height, target.width} : target;
    const int shrink = jpeg_shrink_for(stored_width, stored_height, needed);
    if (shrink > 1) {
      if (VipsImagePtr shrunk = open_jpeg_shrunk(bytes, shrink, needed)) image = std::move(shrunk);
    }
  }

  if (!to_three_band_uchar(image)) return vips_failed();
  cv::Mat stored;
  if (!copy_to_bgr(image.get(), stored)) return vips_failed();
  image.reset();
  return DecodedImage{apply_exif_orientation(stored, orientation), full};
}

}  // namespace orlune
