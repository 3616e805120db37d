/*
 * Writes archives with StoredZipWriter and reads them back through libzip. It checks binary and
 * non-ASCII entry names, empty entries, that every entry is stored uncompressed, and an entry
 * count large enough to need zip64 records.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "util/stored_zip_writer.h"

namespace orlune {
namespace {
namespace fs = std::filesystem;

// Opens the archive read-only with a consistency check and leaves handle null if that fails.
// zip_discard closes it without writing anything back.
struct Archive {
  explicit Archive(const fs::path& path) {
    int error = 0;
    handle = zip_open(path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
  }
  ~Archive() {
    if (handle) zip_discard(handle);
  }
  // Returns "<missing>" when the name is absent. It also asserts that every entry it reads used
  // the store method, meaning no compression.
  std::string read(const char* name) const {
    zip_stat_t stat;
    if (zip_stat(handle, name, 0, &stat) != 0) return "<missing>";
    // The buffer is sized from the entry's stat size, so an empty entry reads back as an empty
    // string.
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen(handle, name, 0);
    zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    EXPECT_EQ(stat.comp_method, ZIP_CM_STORE);
    return content;
  }
  zip_t* handle = nullptr;
};

TEST(StoredZipWriter, EntriesReadBackUnchanged) {
  const fs::path path = fs::temp_directory_path() / "orlune-zip-writer-test.zip";
  StoredZipWriter writer(path);
  // The explicit length of 13 keeps the embedded NUL byte inside the content.
  writer.add("12345678_photo.jpg", std::string("\xff\xd8\x00 binary \xff\xd9", 13));
  writer.add("ümlaut name.jpg", "second");
  writer.add("empty.jpg", "");
  writer.finish();
  Archive archive(path);
  ASSERT_NE(archive.handle, nullptr);
  EXPECT_EQ(zip_get_num_entries(archive.handle, 0), 3);
  EXPECT_EQ(archive.read("12345678_photo.jpg"), std::string("\xff\xd8\x00 binary \xff\xd9", 13));
  EXPECT_EQ(archive.read("ümlaut name.jpg"), "second");
  EXPECT_EQ(archive.read("empty.jpg"), "");
  fs::remove(path);
}

TEST(StoredZipWriter, ManyEntriesUseZip64Records) {
  const fs::path path = fs::temp_directory_path() / "orlune-zip-writer-many.zip";
  StoredZipWriter writer(path);
  constexpr int kEntries = 70000;  // more than a classic end record can count
  // The classic end record holds a 16-bit count, at most 65535, so 70000 entries can only be
  // counted through zip64.
  for (int i = 0; i < kEntries; ++i) writer.add("f" + std::to_string(i), std::to_string(i));
  writer.finish();
  Archive archive(path);
  ASSERT_NE(archive.handle, nullptr);
  EXPECT_EQ(zip_get_num_entries(archive.handle, 0), kEntries);
  // Reading the last entry proves that entries past index 65535 are reachable by name.
  EXPECT_EQ(archive.read("f69999"), "69999");
  fs::remove(path);
}

}  // namespace
}  // namespace orlune
