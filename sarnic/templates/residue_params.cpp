// Residue settings templates: how many classifications each residue has and
// the limits the encoder sorts partitions by. The setup fills in the range,
// partition size, books and cascades.
#include "templates/templates.h"

#include <initializer_list>

namespace {

constexpr residue_params residue_template_params(std::initializer_list<int> max_threshold,
                                                 std::initializer_list<int> sum_threshold) {
  residue_params r{};
  r.end = -1;
  r.partition_size = -1;
  r.class_vectors = -1;
  r.class_book = -1;
  r.stage_books[0] = -1;
  for (int v : max_threshold) r.class_max_threshold[r.classifications++] = v;
  int k = 0;
  for (int v : sum_threshold) r.class_sum_threshold[k++] = v;
  return r;
}

}  // namespace

// Per classification: largest |value| (type 2: of the magnitude channel), and
// the sum limit (type 1, negative = none; type 2: largest |angle value|). The
// last classification takes whatever the others do not.
// clang-format off
//                                                                 class_max_threshold                     class_sum_threshold
constinit const residue_params _residue_44_low    = residue_template_params({0, 1, 2, 2, 4, 8, 16, 32, 0},        {0, 0, 0, 999, 4, 8, 16, 32, 0});
constinit const residue_params _residue_44_mid    = residue_template_params({0, 1, 1, 2, 2, 4, 8, 16, 32, 0},     {0, 0, 999, 0, 999, 4, 8, 16, 32, 0});
constinit const residue_params _residue_44_high   = residue_template_params({0, 1, 2, 4, 8, 16, 32, 71, 157, 0},  {0, 1, 2, 3, 4, 8, 16, 71, 157, 0});
constinit const residue_params _residue_44_low_un = residue_template_params({0, 1, 1, 2, 2, 4, 28, 0},            {-1, 25, -1, 45, -1, -1, -1, 0});
constinit const residue_params _residue_44_mid_un = residue_template_params({0, 1, 1, 2, 2, 4, 4, 16, 60, 0},     {-1, 30, -1, 50, -1, 80, -1, -1, -1, 0});
constinit const residue_params _residue_44_hi_un  = residue_template_params({0, 1, 2, 4, 8, 16, 32, 71, 157, 0},  {-1, -1, -1, -1, -1, -1, -1, -1, -1, 0});
constinit const residue_params _residue_44p_lo    = residue_template_params({0, 1, 2, 7, 17, 31, 0},              {0, 0, 99, 7, 17, 31, 0});
constinit const residue_params _residue_44p       = residue_template_params({0, 1, 1, 2, 7, 17, 31, 0},           {0, 0, 99, 99, 7, 17, 31, 0});
constinit const residue_params _residue_44p_hi    = residue_template_params({0, 1, 2, 4, 7, 17, 31, 0},           {0, 1, 2, 4, 7, 17, 31, 0});
constinit const residue_params _residue_44p_lfe   = residue_template_params({32, 0},                              {-1, 0});
// clang-format on
