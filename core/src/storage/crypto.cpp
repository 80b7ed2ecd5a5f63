#include "storage/crypto.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace vindrel_core::crypto {

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

namespace {

// The kernel's getrandom(); false with errno set when it is unavailable.
bool fill_getrandom(std::vector<std::uint8_t>& out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool fill_urandom(std::vector<std::uint8_t>& out) {
  std::FILE* f = std::fopen("/dev/urandom", "rb");
  if (!f) return false;
  std::size_t n = std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  if (n != out.size()) errno = EIO;
  return n == out.size();
}

}  // namespace

Result<std::vector<std::uint8_t>> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  if (n == 0 || fill_getrandom(out)) return out;
  // Older kernels lack getrandom(); the device file is the fallback.
  if (fill_urandom(out)) return out;
  return fail_invalid(fmt::format("системный генератор случайных чисел недоступен: {}", std::strerror(errno)));
}

}  // namespace vindrel_core::crypto
