// Reading whole files for the tests.
#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace test_support {

using Bytes = std::vector<unsigned char>;

// The file's bytes; empty if it cannot be read.
inline Bytes read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support

#endif
