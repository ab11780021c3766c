// Checksum.cpp: XXH64 over a stream of bytes, and over a file.
#include "cli/Checksum.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fr::cli {
namespace {

// Computes an XXH64 checksum of bytes that may arrive in pieces of varying size, and of a whole
// file read through the same code. Add feeds full 32-byte stripes to four running lanes and keeps
// the remainder in a buffer. Value folds the lanes, the total length and that remainder into the
// result. How the bytes are cut into calls does not change the result, since stripes form at the
// same offsets either way.
constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kP3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kP4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kP5 = 0x27D4EB2F165667C5ull;

// `r` must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Little-endian reads, whatever the machine's order.
std::uint64_t read64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint32_t read32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
  acc += input * kP2;
  return rotl(acc, 31) * kP1;
}

std::uint64_t mergeRound(std::uint64_t acc, std::uint64_t value) {
  acc ^= round(0, value);
  return acc * kP1 + kP4;
}

void stripe(std::uint64_t* v, const unsigned char* p) {
  for (int i = 0; i < 4; ++i) v[i] = round(v[i], read64(p + 8 * i));
}

}  // namespace

void Checksum::Add(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  total_ += size;
  if (buffered_ + size < 32) {
    std::memcpy(buffer_ + buffered_, p, size);
    buffered_ += size;
    return;
  }
  // Completes the pending stripe first, to keep byte order: with 20 bytes held and 15 added, 12
  // fill the buffer and 3 are left for the next call.
  if (buffered_ != 0) {
    const std::size_t take = 32 - buffered_;
    std::memcpy(buffer_ + buffered_, p, take);
    stripe(v_, buffer_);
    p += take;
    size -= take;
    buffered_ = 0;
  }
  for (; size >= 32; p += 32, size -= 32) stripe(v_, p);
  std::memcpy(buffer_, p, size);
  buffered_ = size;
}

// Changes no state, so Add may go on after it.
std::uint64_t Checksum::Value() const {
  std::uint64_t h;
  if (total_ >= 32) {
    h = rotl(v_[0], 1) + rotl(v_[1], 7) + rotl(v_[2], 12) + rotl(v_[3], 18);
    for (const std::uint64_t v : v_) h = mergeRound(h, v);
  } else {
    h = v_[2] + kP5;  // the seed, 0, plus P5
  }
  h += total_;
  const unsigned char* p = buffer_;
  std::size_t left = buffered_;
  // The tail is under 32 bytes and goes in steps of 8, 4 and 1: 15 bytes take one 8, one 4 and
  // three single steps.
  for (; left >= 8; p += 8, left -= 8) h = rotl(h ^ round(0, read64(p)), 27) * kP1 + kP4;
  if (left >= 4) {
    h = rotl(h ^ (static_cast<std::uint64_t>(read32(p)) * kP1), 23) * kP2 + kP3;
    p += 4;
    left -= 4;
  }
  for (; left > 0; ++p, --left) h = rotl(h ^ (*p * kP5), 11) * kP1;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}

std::string ChecksumText(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "xxh64:%016llx", static_cast<unsigned long long>(value));
  return text;
}

// `size` and `checksum` are set only on success, `error` only on failure.
bool HashFile(const std::string& path, std::uint64_t* size, std::string* checksum,
              std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  Checksum sum;
  std::vector<unsigned char> buffer(1 << 16);
  std::uint64_t total = 0;
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
    sum.Add(buffer.data(), n);
    total += n;
  }
  // fread returns 0 at the end and on an error alike; ferror tells them apart, and must be asked
  // before fclose.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    *error = "read error";
    return false;
  }
  *size = total;
  *checksum = ChecksumText(sum.Value());
  return true;
}

}  // namespace fr::cli
