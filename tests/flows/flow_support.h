/*
 * Inline helpers shared by the end-to-end HTTP tests. They give the compiled-in data folder, read
 * files whole, generate noise JPEGs for images without a face, and read a ZIP held in memory with
 * libzip, accepting only stored entries. They also build the text and file form parts that the
 * HttpClient's multipart calls send.
 */
#pragma once
// Shared pieces of the end-to-end tests: data paths, generated photos, archive reading.
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "http_client.h"

namespace orlune::testing {

// Compiled in and not checked here; callers test for the subfolders they need and skip.
inline std::filesystem::path shared_data() { return ORLUNE_SHARED_DATA_DIR; }

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A JPEG of random noise (hard to compress, so its size follows its pixel count).
inline std::string noise_jpeg(int width, int height, int seed = 1) {
  cv::Mat image(height, width, CV_8UC3);
  // Seeding OpenCV's default generator makes each seed give the same image, and it also resets
  // that generator for other code using it.
  cv::theRNG().state = static_cast<uint64_t>(seed);
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
  std::vector<uchar> out;
  // At quality 90, random pixels barely compress, so a larger image gives a larger file.
  cv::imencode(".jpg", image, out, {cv::IMWRITE_JPEG_QUALITY, 90});
  return std::string(out.begin(), out.end());
}

// Entry name -> content of a ZIP archive held in memory.
inline std::map<std::string, std::string> read_zip(const std::string& bytes) {
  std::map<std::string, std::string> entries;
  zip_error_t error;
  zip_error_init(&error);
  // The last 0 tells libzip not to free the buffer; bytes belongs to the caller and outlives the
  // archive, which is closed before return.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!archive) {
    // A source that failed to open is not taken over by libzip, so it is freed here.
    zip_source_free(source);
    throw std::runtime_error(std::string("not a valid ZIP: ") + zip_error_strerror(&error));
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, i, 0, &stat);
    // Only stored entries are accepted, so any compression in the served ZIP fails the test.
    if (stat.comp_method != ZIP_CM_STORE) throw std::runtime_error("entry is compressed");
    // The string is sized from the entry's stat and filled in one read.
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    // Entries are keyed by name, so with duplicate names the last one wins.
    entries[stat.name] = content;
  }
  zip_close(archive);
  return entries;
}

inline FormPart file_part(const std::string& field, const std::string& filename, std::string data,
                          const std::string& type = "image/jpeg") {
  // Fields are name, content, file name and content type.
  return FormPart{field, std::move(data), filename, type};
}

inline FormPart text_part(const std::string& field, const std::string& value) {
  // A text part has no file name and an empty content type.
  return FormPart{field, value, std::nullopt, ""};
}

}  // namespace orlune::testing
