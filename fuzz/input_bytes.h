#pragma once

// The fuzz targets that make a document from their input draw its choices
// from the input's bytes, one at a time.

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Bytes of the input handed out one at a time; zeros once they run out.
class InputBytes {
 public:
  InputBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  uint8_t Next() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  template <size_t N>
  const char* Pick(const char* const (&choices)[N]) {
    return choices[Next() % N];
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace fuzz
