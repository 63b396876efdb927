// The floor type 1 configurations the templates choose from, and which one
// each setting of a template family uses for each of its floors.
#include "templates/templates.h"

#include <initializer_list>

namespace {

// One partition class in compact form. Sub books left out of an initializer become 0, which is
// also a valid book number, so subclass_bits, not the value, tells how many of the eight count.
struct FloorClass {
  int dimensions;
  int subclass_bits;
  int master_book;  // -1: none (no subclass bits)
  int sub_books[8];
};

// Runs at compile time for the constinit table below, so a list too long for its array in
// floor1_params fails to build instead of overrunning.
constexpr floor1_params floor_config(int multiplier, std::initializer_list<int> partition_class,
                                     std::initializer_list<FloorClass> classes,
                                     std::initializer_list<int> x_list, float two_fit_weight,
                                     int fit_lines) {
  // The zeroed start matters: partitions is counted up from 0, and slots no list reaches stay 0.
  floor1_params f{};
  // The counter doubles as the stored partition count; an empty list, as in configuration 10,
  // leaves it at 0.
  for (int c : partition_class) f.partition_class[f.partitions++] = c;
  int k = 0;
  // The position in this list is the class number that partition_class refers to, so reordering
  // the classes changes what each partition uses.
  for (const FloorClass &c : classes) {
    f.class_dimensions[k] = c.dimensions;
    f.class_subclasses[k] = c.subclass_bits;
    f.class_master_book[k] = c.master_book;
    // Only 1 << subclass_bits entries are copied: with 2 bits that is sub books 0 to 3, with 0
    // bits just the first.
    for (int s = 0; s < 8; ++s) f.class_sub_books[k][s] = s < (1 << c.subclass_bits) ? c.sub_books[s] : 0;
    ++k;
  }
  f.multiplier = multiplier;
  int n = 0;
  // The number of points is not stored. It has to equal 2 plus the dimensions summed over the
  // partitions: configuration 2 has 3 + 4 + 2 = 9 points.
  for (int x : x_list) f.x_list[n++] = x;
  // These limits are not parameters, so changing one alters every configuration in the table.
  f.max_over = 60;
  f.max_under = 30;
  f.max_error = 500;
  f.two_fit_weight = two_fit_weight;
  f.two_fit_attenuation = 18;
  f.fit_lines = fit_lines;
  return f;
}

// Classes: {dimensions, subclass bits, master book, sub books}; book numbers
// are positions in the configuration's own book list.
constexpr FloorClass k4x2[] = {{4, 2, 0, {1, 2, 3, 4}}};
// Books 0 and 1 are the masters, 2 to 7 the sub books. A sub book of -1 means that subclass codes
// no values.
constexpr FloorClass k7[] = {{3, 2, 0, {-1, 2, 3, 4}}, {4, 2, 1, {-1, 5, 6, 7}}};
constexpr FloorClass k11[] = {{2, 0, -1, {3}},
                              {3, 1, 0, {4, 5}},
                              {3, 2, 1, {-1, 6, 7, 8}},
                              {3, 2, 2, {-1, 9, 10, 11}}};
// Used with partitions 0, 1, 2, 2, 3, 3, 4, 4, the dimensions add up to 3 + 4 + 6 + 8 + 6 = 27
// points besides the two ends.
constexpr FloorClass k27[] = {{3, 0, -1, {4}},
                              {4, 1, 0, {5, 6}},
                              {3, 1, 1, {7, 8}},
                              {4, 2, 2, {-1, 9, 10, 11}},
                              {3, 2, 3, {-1, 12, 13, 14}}};

}  // namespace

// clang-format off
constinit const floor1_params _floor[FLOOR_CONFIGS] = {
    //           mult  partition classes          classes        x_list (the two ends first)                               weight  fit lines
    floor_config(4, {0},                      {k4x2[0]},     {0, 128, 33, 8, 16, 70},                                  1, 128),  // 0: 128x4
    floor_config(4, {0},                      {k4x2[0]},     {0, 256, 66, 16, 32, 140},                                1, 256),  // 1: 256x4
    floor_config(4, {0, 1},                   {k7[0], k7[1]}, {0, 128, 14, 4, 58, 2, 8, 28, 90},                       1, 128),  // 2: 128x7
    floor_config(4, {0, 1},                   {k7[0], k7[1]}, {0, 256, 28, 8, 116, 4, 16, 56, 180},                    1, 256),  // 3: 256x7
    floor_config(2, {0, 1, 2, 3},             {k11[0], k11[1], k11[2], k11[3]},
                 {0, 128, 8, 33, 4, 16, 70, 2, 6, 12, 23, 46, 90},                                                     1, 128),  // 4: 128x11
    floor_config(2, {0, 1, 1, 2, 3, 3},       {k11[0], k11[1], k11[2], k11[3]},
                 {0, 128, 12, 46, 4, 8, 16, 23, 33, 70, 2, 6, 10, 14, 19, 28, 39, 58, 90},                             1, 128),  // 5: 128x17
    floor_config(4, {0},                      {k4x2[0]},     {0, 256, 66, 16, 32, 140},                                1, 256),  // 6: 256x4low
    floor_config(2, {0, 1, 2, 2, 3, 3, 4, 4}, {k27[0], k27[1], k27[2], k27[3], k27[4]},
                 {0, 1024, 93, 23, 372, 6, 46, 186, 750, 14, 33, 65, 130, 260, 556, 3, 10, 18, 28, 39, 55, 79, 111,
                  158, 220, 312, 464, 650, 850},                                                                       3, 1024),  // 7: 1024x27
    floor_config(2, {0, 1, 2, 2, 3, 3, 4, 4}, {k27[0], k27[1], k27[2], k27[3], k27[4]},
                 {0, 2048, 186, 46, 744, 12, 92, 372, 1500, 28, 66, 130, 260, 520, 1112, 6, 20, 36, 56, 78, 110, 158,
                  222, 316, 440, 624, 928, 1300, 1700},                                                                3, 2048),  // 8: 2048x27
    floor_config(2, {0, 1, 1, 2, 3, 3},       {k11[0], k11[1], k11[2], k11[3]},
                 {0, 512, 46, 186, 16, 33, 65, 93, 130, 278, 7, 23, 39, 55, 79, 110, 156, 232, 360},                   1, 512),  // 9: 512x17
    floor_config(2, {},                       {},            {0, 12},                                                  1, 10),  // 10: Xx0
};
// clang-format on

// Configuration number per setting (row arrays).
const int _floor_mapping_44a[] = {1, 0, 0, 2, 2, 4, 5, 5, 5, 5, 5};  // short blocks, wide family
// Setting 0 takes the floor that runs to 2048, the others the one that runs to 1024.
const int _floor_mapping_44b[] = {8, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};  // long blocks, wide family
// Configuration 10 has no partitions, only its two end points, so this floor is a single straight
// line at each setting.
const int _floor_mapping_44c[] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};  // 5.1 LFE channel
const int _floor_mapping_16a[] = {9, 3, 3};
const int _floor_mapping_16b[] = {9, 9, 9};
// Configuration 6 holds the same values as configuration 1 but keeps its own number.
const int _floor_mapping_11a[] = {6, 6};
const int _floor_mapping_8a[] = {6, 6};

// The first index picks the row array, the second the setting: _floor_mapping_44[1][0] is 8.
// Neither length is stored, so a reader must know both.
const int *const _floor_mapping_44[] = {_floor_mapping_44a, _floor_mapping_44b, _floor_mapping_44c};
const int *const _floor_mapping_16[] = {_floor_mapping_16a, _floor_mapping_16b};
const int *const _floor_mapping_11[] = {_floor_mapping_11a};
const int *const _floor_mapping_8[] = {_floor_mapping_8a};
