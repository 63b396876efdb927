// The first channel of a committed file, decoded through the reader: real
// block output for the tests that hold vector forms to scalar ones.
#ifndef TESTS_SUPPORT_FIRST_CHANNEL_H
#define TESTS_SUPPORT_FIRST_CHANNEL_H

#include <string>
#include <vector>

#include "quillet/quillet.h"

namespace test_support {

// Empty if the file cannot be opened.
inline std::vector<float> first_channel(const std::string &path) {
  std::vector<float> out;
  ov_file vf;
  if (ov_fopen(path.c_str(), &vf) != 0) return out;
  float **pcm = nullptr;
  int section = 0;
  long got;
  while ((got = ov_read_float(&vf, &pcm, 4096, &section)) > 0)
    out.insert(out.end(), pcm[0], pcm[0] + got);
  ov_clear(&vf);
  return out;
}

}  // namespace test_support

#endif
