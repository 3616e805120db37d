/*
 * Streams a ZIP archive of uncompressed entries. add writes each entry's local header and data at
 * once and records the entry's name, CRC-32, size and offset in entries_; finish then writes the
 * central directory from that list, followed by the end records. position_ counts every byte
 * passed through write, so offsets are known without seeking. ZIP64 fields appear only where a
 * size, offset or directory value reaches the 32-bit limit, or the entry count reaches the 16-bit
 * limit. finish must follow the last add; after it the file is closed and add throws.
 */
#include "util/stored_zip_writer.h"

#include <boost/crc.hpp>

#include <ctime>
#include <limits>
#include <stdexcept>

namespace orlune {
namespace {

// A value at or above this does not fit a 32-bit field; the field then holds this marker and the
// real value goes into a ZIP64 extra field.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
// General-purpose flag bit 11 marks entry names as UTF-8.
constexpr std::uint16_t kUtf8Flag = 1u << 11;

// ZIP integers are little-endian, so put16, put32 and put64 append the low byte first.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Saturates at the ZIP64 marker, so 5,000,000,000 becomes 0xFFFFFFFF while 1000 passes through
// unchanged.
std::uint32_t clamp32(std::uint64_t v) { return v >= kMax32 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

}  // namespace

StoredZipWriter::StoredZipWriter(const std::filesystem::path& path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) throw std::runtime_error("Cannot create archive " + path.string());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // DOS time keeps hours in bits 11-15, minutes in bits 5-10 and halved seconds in bits 0-4, so
  // 14:30:59 becomes 28672 + 960 + 29 = 29661.
  dos_time_ = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  // DOS dates count years from 1980 (tm_year counts from 1900, hence the minus 80) and use a
  // 1-based month; every entry shares this one stamp taken at construction.
  dos_date_ = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

StoredZipWriter::~StoredZipWriter() {
  if (file_) std::fclose(file_);
}

void StoredZipWriter::write(const void* data, std::size_t size) {
  // A zero-length write skips fwrite, and a short write throws before position_ moves, so
  // position_ matches the bytes actually written.
  if (size && std::fwrite(data, 1, size, file_) != size) {
    throw std::runtime_error("Writing the archive failed");
  }
  position_ += size;
}

void StoredZipWriter::add(std::string_view name, std::string_view data) {
  if (!file_) throw std::runtime_error("Archive already finished");
  boost::crc_32_type crc;
  crc.process_bytes(data.data(), data.size());
  // The offset is position_ before the local header; the central directory record later points
  // back to it.
  Entry entry{std::string(name), crc.checksum(), data.size(), position_};
  const bool zip64 = entry.size >= kMax32;

  std::string header;
  put32(header, 0x04034b50);
  // Version needed to extract is 45 when ZIP64 fields are used and 20 otherwise.
  put16(header, zip64 ? 45 : 20);
  put16(header, kUtf8Flag);
  put16(header, 0);  // stored
  put16(header, dos_time_);
  put16(header, dos_date_);
  put32(header, entry.crc);
  // Stored data has equal compressed and uncompressed sizes; both become the marker when the real
  // size is in the extra field.
  put32(header, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry.size));
  put32(header, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry.size));
  put16(header, static_cast<std::uint16_t>(entry.name.size()));
  // The 20-byte extra field is a 4-byte id and length followed by two 8-byte sizes.
  put16(header, zip64 ? 20 : 0);
  header += entry.name;
  if (zip64) {
    put16(header, 0x0001);
    put16(header, 16);
    put64(header, entry.size);
    put64(header, entry.size);
  }
  write(header.data(), header.size());
  write(data.data(), data.size());
  // The entry is recorded only after both writes succeed, so a throw leaves it out of the central
  // directory.
  entries_.push_back(std::move(entry));
}

void StoredZipWriter::finish() {
  // A second call does nothing, because file_ is cleared below.
  if (!file_) return;
  const std::uint64_t directory_offset = position_;
  for (const Entry& entry : entries_) {
    // Size and offset are judged separately; the extra field holds only the large ones, sizes
    // before offset, so its data length is 16, 8 or 24.
    const bool big_size = entry.size >= kMax32;
    const bool big_offset = entry.offset >= kMax32;
    std::string extra;
    if (big_size || big_offset) {
      std::string fields;
      if (big_size) {
        put64(fields, entry.size);
        put64(fields, entry.size);
      }
      if (big_offset) put64(fields, entry.offset);
      put16(extra, 0x0001);
      put16(extra, static_cast<std::uint16_t>(fields.size()));
      extra += fields;
    }
    std::string record;
    put32(record, 0x02014b50);
    put16(record, (3 << 8) | 45);  // made by: Unix, 4.5
    put16(record, (big_size || big_offset) ? 45 : 20);
    put16(record, kUtf8Flag);
    put16(record, 0);
    put16(record, dos_time_);
    put16(record, dos_date_);
    put32(record, entry.crc);
    put32(record, clamp32(big_size ? kMax32 : entry.size));
    put32(record, clamp32(big_size ? kMax32 : entry.size));
    put16(record, static_cast<std::uint16_t>(entry.name.size()));
    put16(record, static_cast<std::uint16_t>(extra.size()));
    put16(record, 0);  // comment
    put16(record, 0);  // disk
    put16(record, 0);  // internal attributes
    put32(record, 0100644u << 16);  // external attributes: regular file, rw-r--r--
    put32(record, big_offset ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry.offset));
    record += entry.name;
    record += extra;
    write(record.data(), record.size());
  }
  // Taken after the loop, so it covers every central record just written.
  const std::uint64_t directory_size = position_ - directory_offset;
  const std::uint64_t count = entries_.size();
  // Reaching 65535 entries, or a directory offset or size past 32 bits, requires the ZIP64 end
  // record and locator before the classic end record.
  const bool zip64 = count >= 0xFFFF || directory_offset >= kMax32 || directory_size >= kMax32;
  std::string tail;
  if (zip64) {
    // The locator below points at the offset where this ZIP64 end record starts.
    const std::uint64_t zip64_end_offset = position_;
    put32(tail, 0x06064b50);
    // Size of the rest of the record: 56 bytes in total minus the 12 bytes of signature and this
    // field.
    put64(tail, 44);
    put16(tail, 45);
    put16(tail, 45);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, count);
    put64(tail, count);
    put64(tail, directory_size);
    put64(tail, directory_offset);
    put32(tail, 0x07064b50);
    put32(tail, 0);
    put64(tail, zip64_end_offset);
    put32(tail, 1);
  }
  put32(tail, 0x06054b50);
  put16(tail, 0);
  put16(tail, 0);
  put16(tail, static_cast<std::uint16_t>(count >= 0xFFFF ? 0xFFFF : count));
  put16(tail, static_cast<std::uint16_t>(count >= 0xFFFF ? 0xFFFF : count));
  put32(tail, clamp32(directory_size));
  put32(tail, clamp32(directory_offset));
  put16(tail, 0);
  write(tail.data(), tail.size());
  // Flush and close both run even if the first fails, and file_ is cleared before any throw so the
  // destructor does not close it again.
  const bool flushed = std::fflush(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) throw std::runtime_error("Writing the archive failed");
}

}  // namespace orlune
