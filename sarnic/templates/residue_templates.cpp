// The structural half of each template: modes, mappings, and per setting the
// residue records with the books they code with.
#include "templates/templates.h"

#include <initializer_list>

namespace {

// Builds the constant tables that say how a block's channels are split into submaps, coupled and
// coded. mapping() expands short lists into the fixed arrays of a mapping0_params, and res() packs
// a residue's settings with the addresses of its books. A mode picks a mapping by index, the
// mapping picks floors and residues by index, and a residue index selects a record in the array
// paired with that mapping. The mapres tables at the end make this pairing, one entry per setting.
// Only position links these arrays, so reordering one means reordering those that index it.
struct CouplingStep {
  // Channel that holds the magnitude after the step. A later step may name it again and then works
  // on that result, not on the original channel.
  int magnitude;
  // Channel that holds the angle after the step. It has to differ from magnitude, because Vorbis
  // does not allow a channel to be coupled with itself.
  int angle;
};

// submap_of lists the submap of channels 0, 1, ...; the rest are in submap 0.
constexpr mapping0_params mapping(std::initializer_list<int> submap_floor,
                                  std::initializer_list<int> submap_residue,
                                  std::initializer_list<int> submap_of,
                                  std::initializer_list<CouplingStep> coupling) {
  // The zeroed start matters: channels left out of submap_of keep submap 0, and an empty coupling
  // list leaves coupling_steps at 0.
  mapping0_params m{};
  // The floor list alone sets submap_count, so {0, 2} gives two submaps, with floor 0 for submap 0
  // and floor 2 for submap 1.
  for (int f : submap_floor) m.submap_floor[m.submap_count++] = f;
  int k = 0;
  // Uses its own index and leaves submap_count alone, so the residue list must be as long as the
  // floor list. A shorter one would silently leave residue 0 in the remaining submaps.
  for (int r : submap_residue) m.submap_residue[k++] = r;
  // From here k counts channels instead of submaps, so it has to restart at 0.
  k = 0;
  for (int s : submap_of) m.channel_submap[k++] = s;
  // Steps are stored in list order, which is significant when a channel appears in more than one
  // step.
  for (const CouplingStep &c : coupling) {
    // coupling_steps doubles as the write index and is raised only by the next statement, so both
    // halves of a step land in the same slot. The four steps of k51 fill slots 0 to 3 and leave
    // the count at 4.
    m.coupling_magnitude[m.coupling_steps] = c.magnitude;
    m.coupling_angle[m.coupling_steps++] = c.angle;
  }
  // The tables built from this are constinit, so a list too long for its member array is a compile
  // error, not a write out of bounds.
  return m;
}

// At namespace scope the array behind an initializer_list lives as long as the list itself, so
// these lists can be passed to mapping() by value.
constexpr std::initializer_list<CouplingStep> kStereo = {{0, 1}};
// Order matters. The first two steps pair 0 with 2 and 3 with 4, leaving magnitudes in channels 0
// and 3. The third couples channel 0's magnitude with channel 1, and the last couples the result
// with channel 3's magnitude. Channel 5 takes no part, as it sits in a submap of its own.
constexpr std::initializer_list<CouplingStep> k51 = {{0, 2}, {3, 4}, {0, 1}, {0, 3}};

// One residue record, with books of its own for managed bitrate or (the
// shorter form) the same books for both.
constexpr residue_template res(int type, int limit, int grouping, const residue_params &p,
                               const static_codebook &aux, const residue_book_block &books,
                               const static_codebook &aux_managed,
                               const residue_book_block &books_managed) {
  // The record keeps addresses, not copies, so the settings and books must have static storage.
  // The initialiser follows the member order, with both class books before both stage book blocks,
  // which differs from the parameter order.
  return {type, limit, grouping, &p, &aux, &aux_managed, &books, &books_managed};
}
// Passes the same two books twice, so the managed pointers are always filled in and a reader needs
// no fallback for settings without separate books.
constexpr residue_template res(int type, int limit, int grouping, const residue_params &p,
                               const static_codebook &aux, const residue_book_block &books) {
  // The repeated arguments alternate class book, stage books, class book, stage books, to suit the
  // longer form's parameter order.
  return res(type, limit, grouping, p, aux, books, aux, books);
}

}  // namespace

// The last column indexes the two-entry mapping arrays below: short blocks use entry 0 and long
// blocks entry 1. With a residue array of one record only mode 0 is usable, since mapping 1 asks
// for residue 1.
const mode_params _mode_template[] = {
    // block_flag  window_type  transform_type  mapping
    {0, 0, 0, 0},  // short blocks
    {1, 0, 0, 1},  // long blocks
};

// clang-format off
//                                                        submap floors  residues  channel submaps       coupling
constinit const mapping0_params _map_nominal[] =     {mapping({0},    {0},    {},                   kStereo),
                                                        mapping({1},    {1},    {},                   kStereo)};
// With no coupling steps and every channel in submap 0, these entries do not depend on the channel
// count.
constinit const mapping0_params _map_nominal_u[] =   {mapping({0},    {0},    {},                   {}),
                                                        mapping({1},    {1},    {},                   {})};
// Channels 0 to 4 share submap 0 and channel 5 has submap 1. Only the first submap changes with
// block size (floor and residue 0 or 1); both entries use floor 2 and residue 2 for channel 5. The
// setup therefore needs three floors, and the residue arrays three records.
constinit const mapping0_params _map_nominal_51[] =  {mapping({0, 2}, {0, 2}, {0, 0, 0, 0, 0, 1},   k51),
                                                        mapping({1, 2}, {1, 2}, {0, 0, 0, 0, 0, 1},   k51)};
// The same submaps without coupling, so the residue arrays paired with it still need the third
// record.
constinit const mapping0_params _map_nominal_51u[] = {mapping({0, 2}, {0, 2}, {0, 0, 0, 0, 0, 1},   {}),
                                                        mapping({1, 2}, {1, 2}, {0, 0, 0, 0, 0, 1},   {})};
// clang-format on

namespace {

// Records per residue number: [0] short blocks, [1] long blocks, [2] the 5.1
// LFE channel. Columns: type, limit type, partition size, settings, class
// book, stage books, then the managed-bitrate ones where they differ.
// clang-format off
constinit const residue_template _res_44s_n1[] = {res(2, 0, 32, _residue_44_low, _huff_book__44cn1_s_short, _resbook_44s_n1, _huff_book__44cn1_sm_short, _resbook_44sm_n1),
                                                   res(2, 0, 32, _residue_44_low, _huff_book__44cn1_s_long,  _resbook_44s_n1, _huff_book__44cn1_sm_long,  _resbook_44sm_n1)};
// Short partitions are 16 here but 32 in _res_44s_n1, following the block sizes. A 512 block has
// 256 lines per channel, so two interleaved channels give 512 values, or 16 partitions of 32. A
// 256 block gives 256 values, or 16 partitions of 16.
constinit const residue_template _res_44s_0[] =  {res(2, 0, 16, _residue_44_low, _huff_book__44c0_s_short,  _resbook_44s_0,  _huff_book__44c0_sm_short,  _resbook_44sm_0),
                                                   res(2, 0, 32, _residue_44_low, _huff_book__44c0_s_long,   _resbook_44s_0,  _huff_book__44c0_sm_long,   _resbook_44sm_0)};
// The last stereo setting with separate managed books. Short and long records share the stage
// books and differ in the class book and partition size.
constinit const residue_template _res_44s_1[] =  {res(2, 0, 16, _residue_44_low, _huff_book__44c1_s_short,  _resbook_44s_1,  _huff_book__44c1_sm_short,  _resbook_44sm_1),
                                                   res(2, 0, 32, _residue_44_low, _huff_book__44c1_s_long,   _resbook_44s_1,  _huff_book__44c1_sm_long,   _resbook_44sm_1)};
// _residue_44_mid has 10 classifications against 9 in _residue_44_low, so settings and books must
// change together. It splits partitions peaking at 1: with angles all 0 they fit class 1 (limits 1
// and 0), while an angle of 1 moves them to class 2 (limits 1 and 999).
constinit const residue_template _res_44s_2[] =  {res(2, 0, 16, _residue_44_mid,  _huff_book__44c2_s_short, _resbook_44s_2), res(2, 0, 32, _residue_44_mid,  _huff_book__44c2_s_long, _resbook_44s_2)};
constinit const residue_template _res_44s_3[] =  {res(2, 0, 16, _residue_44_mid,  _huff_book__44c3_s_short, _resbook_44s_3), res(2, 0, 32, _residue_44_mid,  _huff_book__44c3_s_long, _resbook_44s_3)};
constinit const residue_template _res_44s_4[] =  {res(2, 0, 16, _residue_44_mid,  _huff_book__44c4_s_short, _resbook_44s_4), res(2, 0, 32, _residue_44_mid,  _huff_book__44c4_s_long, _resbook_44s_4)};
constinit const residue_template _res_44s_5[] =  {res(2, 0, 16, _residue_44_mid,  _huff_book__44c5_s_short, _resbook_44s_5), res(2, 0, 32, _residue_44_mid,  _huff_book__44c5_s_long, _resbook_44s_5)};
// _residue_44_high keeps 10 classifications but reaches further. A partition with magnitude peak
// 100 and small angles fits class 8 here (limit 157), whereas in _residue_44_mid it exceeds 32 and
// drops into the last class.
constinit const residue_template _res_44s_6[] =  {res(2, 0, 16, _residue_44_high, _huff_book__44c6_s_short, _resbook_44s_6), res(2, 0, 32, _residue_44_high, _huff_book__44c6_s_long, _resbook_44s_6)};
constinit const residue_template _res_44s_7[] =  {res(2, 0, 16, _residue_44_high, _huff_book__44c7_s_short, _resbook_44s_7), res(2, 0, 32, _residue_44_high, _huff_book__44c7_s_long, _resbook_44s_7)};
constinit const residue_template _res_44s_8[] =  {res(2, 0, 16, _residue_44_high, _huff_book__44c8_s_short, _resbook_44s_8), res(2, 0, 32, _residue_44_high, _huff_book__44c8_s_long, _resbook_44s_8)};
constinit const residue_template _res_44s_9[] =  {res(2, 0, 16, _residue_44_high, _huff_book__44c9_s_short, _resbook_44s_9), res(2, 0, 32, _residue_44_high, _huff_book__44c9_s_long, _resbook_44s_9)};

// Type 1 codes each channel as its own vector, which suits mappings without coupling. In
// _residue_44_low_un a partition peaking at 1 takes class 1 while its sum is within 25, and class
// 2, which has no sum limit, otherwise.
constinit const residue_template _res_44u_n1[] = {res(1, 0, 32, _residue_44_low_un, _huff_book__44un1__short, _resbook_44u_n1), res(1, 0, 32, _residue_44_low_un, _huff_book__44un1__long, _resbook_44u_n1)};
constinit const residue_template _res_44u_0[] =  {res(1, 0, 16, _residue_44_low_un, _huff_book__44u0__short,  _resbook_44u_0),  res(1, 0, 32, _residue_44_low_un, _huff_book__44u0__long,  _resbook_44u_0)};
constinit const residue_template _res_44u_1[] =  {res(1, 0, 16, _residue_44_low_un, _huff_book__44u1__short,  _resbook_44u_1),  res(1, 0, 32, _residue_44_low_un, _huff_book__44u1__long,  _resbook_44u_1)};
constinit const residue_template _res_44u_2[] =  {res(1, 0, 16, _residue_44_low_un, _huff_book__44u2__short,  _resbook_44u_2),  res(1, 0, 32, _residue_44_low_un, _huff_book__44u2__long,  _resbook_44u_2)};
constinit const residue_template _res_44u_3[] =  {res(1, 0, 16, _residue_44_low_un, _huff_book__44u3__short,  _resbook_44u_3),  res(1, 0, 32, _residue_44_low_un, _huff_book__44u3__long,  _resbook_44u_3)};
constinit const residue_template _res_44u_4[] =  {res(1, 0, 16, _residue_44_low_un, _huff_book__44u4__short,  _resbook_44u_4),  res(1, 0, 32, _residue_44_low_un, _huff_book__44u4__long,  _resbook_44u_4)};
// _residue_44_mid_un raises the count from 8 to 10 classifications and the largest bounded peak
// from 28 to 60.
constinit const residue_template _res_44u_5[] =  {res(1, 0, 16, _residue_44_mid_un, _huff_book__44u5__short,  _resbook_44u_5),  res(1, 0, 32, _residue_44_mid_un, _huff_book__44u5__long,  _resbook_44u_5)};
constinit const residue_template _res_44u_6[] =  {res(1, 0, 16, _residue_44_mid_un, _huff_book__44u6__short,  _resbook_44u_6),  res(1, 0, 32, _residue_44_mid_un, _huff_book__44u6__long,  _resbook_44u_6)};
constinit const residue_template _res_44u_7[] =  {res(1, 0, 16, _residue_44_mid_un, _huff_book__44u7__short,  _resbook_44u_7),  res(1, 0, 32, _residue_44_mid_un, _huff_book__44u7__long,  _resbook_44u_7)};
// Every bounded class in _residue_44_hi_un has a sum limit of -1, so partitions are sorted by peak
// alone.
constinit const residue_template _res_44u_8[] =  {res(1, 0, 16, _residue_44_hi_un,  _huff_book__44u8__short,  _resbook_44u_8),  res(1, 0, 32, _residue_44_hi_un,  _huff_book__44u8__long,  _resbook_44u_8)};
constinit const residue_template _res_44u_9[] =  {res(1, 0, 16, _residue_44_hi_un,  _huff_book__44u9__short,  _resbook_44u_9),  res(1, 0, 32, _residue_44_hi_un,  _huff_book__44u9__long,  _resbook_44u_9)};

// Sizes are multiples of 5 because type 2 interleaves the five channels of submap 0: 30 values
// cover 6 lines of each channel. Record 2 holds one channel, so its size of 6 covers the same
// number of lines. It has two classes, one for peaks up to 32 and one for the rest.
constinit const residue_template _res_44p51_n1[] = {res(2, 0, 30, _residue_44p_lo, _huff_book__44pn1_short, _resbook_44p_n1), res(2, 0, 30, _residue_44p_lo, _huff_book__44pn1_long, _resbook_44p_n1), res(1, 2, 6, _residue_44p_lfe, _huff_book__44pn1_lfe, _resbook_44p_ln1)};
// Short partitions halve to 15, or 3 lines per channel, as the short block drops from 512 to 256
// after the first setting.
constinit const residue_template _res_44p51_0[] =  {res(2, 0, 15, _residue_44p_lo, _huff_book__44p0_short,  _resbook_44p_0),  res(2, 0, 30, _residue_44p_lo, _huff_book__44p0_long,  _resbook_44p_0),  res(1, 2, 6, _residue_44p_lfe, _huff_book__44p0_lfe,  _resbook_44p_l0)};
constinit const residue_template _res_44p51_1[] =  {res(2, 0, 15, _residue_44p_lo, _huff_book__44p1_short,  _resbook_44p_1),  res(2, 0, 30, _residue_44p_lo, _huff_book__44p1_long,  _resbook_44p_1),  res(1, 2, 6, _residue_44p_lfe, _huff_book__44p1_lfe,  _resbook_44p_l1)};
// _residue_44p adds a class for peaks of 1 with a nonzero second value; _residue_44p_lo puts those
// in the class that allows peaks up to 2.
constinit const residue_template _res_44p51_2[] =  {res(2, 0, 15, _residue_44p,    _huff_book__44p2_short,  _resbook_44p_2),  res(2, 0, 30, _residue_44p,    _huff_book__44p2_long,  _resbook_44p_2),  res(1, 2, 6, _residue_44p_lfe, _huff_book__44p2_lfe,  _resbook_44p_l2)};
constinit const residue_template _res_44p51_3[] =  {res(2, 0, 15, _residue_44p,    _huff_book__44p3_short,  _resbook_44p_3),  res(2, 0, 30, _residue_44p,    _huff_book__44p3_long,  _resbook_44p_3),  res(1, 2, 6, _residue_44p_lfe, _huff_book__44p3_lfe,  _resbook_44p_l3)};
constinit const residue_template _res_44p51_4[] =  {res(2, 0, 15, _residue_44p,    _huff_book__44p4_short,  _resbook_44p_4),  res(2, 0, 30, _residue_44p,    _huff_book__44p4_long,  _resbook_44p_4),  res(1, 2, 6, _residue_44p_lfe, _huff_book__44p4_lfe,  _resbook_44p_l4)};
// From here the records pair with _map_nominal_51u. Both limits of each class in _residue_44p_hi
// are equal, so a channel is held to the same bound wherever it sits in the interleaving.
constinit const residue_template _res_44p51_5[] =  {res(2, 0, 15, _residue_44p_hi, _huff_book__44p5_short,  _resbook_44p_5),  res(2, 0, 30, _residue_44p_hi, _huff_book__44p5_long,  _resbook_44p_5),  res(1, 2, 6, _residue_44p_lfe, _huff_book__44p5_lfe,  _resbook_44p_l5)};
constinit const residue_template _res_44p51_6[] =  {res(2, 0, 15, _residue_44p_hi, _huff_book__44p6_short,  _resbook_44p_6),  res(2, 0, 30, _residue_44p_hi, _huff_book__44p6_long,  _resbook_44p_6),  res(1, 2, 6, _residue_44p_lfe, _huff_book__44p6_lfe,  _resbook_44p_l6)};
// This record and the two after it have main books of their own but reuse the channel 5 books of
// _res_44p51_6, so a change to those affects four settings.
constinit const residue_template _res_44p51_7[] =  {res(2, 0, 15, _residue_44p_hi, _huff_book__44p7_short,  _resbook_44p_7),  res(2, 0, 30, _residue_44p_hi, _huff_book__44p7_long,  _resbook_44p_7),  res(1, 2, 6, _residue_44p_lfe, _huff_book__44p6_lfe,  _resbook_44p_l6)};
constinit const residue_template _res_44p51_8[] =  {res(2, 0, 15, _residue_44p_hi, _huff_book__44p8_short,  _resbook_44p_8),  res(2, 0, 30, _residue_44p_hi, _huff_book__44p8_long,  _resbook_44p_8),  res(1, 2, 6, _residue_44p_lfe, _huff_book__44p6_lfe,  _resbook_44p_l6)};
constinit const residue_template _res_44p51_9[] =  {res(2, 0, 15, _residue_44p_hi, _huff_book__44p9_short,  _resbook_44p_9),  res(2, 0, 30, _residue_44p_hi, _huff_book__44p9_long,  _resbook_44p_9),  res(1, 2, 6, _residue_44p_lfe, _huff_book__44p6_lfe,  _resbook_44p_l6)};

// Setting 0 of the 16 and 22 kHz templates has one block size, so one record.
constinit const residue_template _res_16s_0[] = {res(2, 0, 32, _residue_44_mid,  _huff_book__16c0_s_single, _resbook_16s_0)};
// Block sizes differ from this setting on (512 and 1024), hence two records. The partition size
// stays 32 for both, so a short block simply has half as many partitions.
constinit const residue_template _res_16s_1[] = {res(2, 0, 32, _residue_44_mid,  _huff_book__16c1_s_short, _resbook_16s_1), res(2, 0, 32, _residue_44_mid,  _huff_book__16c1_s_long, _resbook_16s_1)};
constinit const residue_template _res_16s_2[] = {res(2, 0, 32, _residue_44_high, _huff_book__16c2_s_short, _resbook_16s_2), res(2, 0, 32, _residue_44_high, _huff_book__16c2_s_long, _resbook_16s_2)};
// One record, matching the equal block sizes of setting 0, as in _res_16s_0.
constinit const residue_template _res_16u_0[] = {res(1, 0, 32, _residue_44_low_un, _huff_book__16u0__single, _resbook_16u_0)};
constinit const residue_template _res_16u_1[] = {res(1, 0, 32, _residue_44_mid_un, _huff_book__16u1__short, _resbook_16u_1), res(1, 0, 32, _residue_44_mid_un, _huff_book__16u1__long, _resbook_16u_1)};
constinit const residue_template _res_16u_2[] = {res(1, 0, 32, _residue_44_hi_un,  _huff_book__16u2__short, _resbook_16u_2), res(1, 0, 32, _residue_44_hi_un,  _huff_book__16u2__long, _resbook_16u_2)};

// The 8 kHz family uses 512 for both block sizes in both settings, so its four arrays hold one
// record each.
constinit const residue_template _res_8s_0[] = {res(2, 0, 32, _residue_44_mid,    _huff_book__8c0_s_single, _resbook_8s_0)};
constinit const residue_template _res_8s_1[] = {res(2, 0, 32, _residue_44_mid,    _huff_book__8c1_s_single, _resbook_8s_1)};
constinit const residue_template _res_8u_0[] = {res(1, 0, 32, _residue_44_low_un, _huff_book__8u0__single,  _resbook_8u_0)};
constinit const residue_template _res_8u_1[] = {res(1, 0, 32, _residue_44_mid_un, _huff_book__8u1__single,  _resbook_8u_1)};
// clang-format on

}  // namespace

// Per setting (labelled n1, 0, 1, ..., 9 in the residue names).
const mapres_entry _mapres_template_44_stereo[] = {
    {_map_nominal, _res_44s_n1}, {_map_nominal, _res_44s_0}, {_map_nominal, _res_44s_1},
    {_map_nominal, _res_44s_2},  {_map_nominal, _res_44s_3}, {_map_nominal, _res_44s_4},
    {_map_nominal, _res_44s_5},  {_map_nominal, _res_44s_6}, {_map_nominal, _res_44s_7},
    {_map_nominal, _res_44s_8},  {_map_nominal, _res_44s_9},
};
// Entries line up with the 11 settings of the templates using this table, which are the 44, 32 and
// X uncoupled ones. A new setting needs an entry here as well as in the block size and noise rows.
const mapres_entry _mapres_template_44_uncoupled[] = {
    {_map_nominal_u, _res_44u_n1}, {_map_nominal_u, _res_44u_0}, {_map_nominal_u, _res_44u_1},
    {_map_nominal_u, _res_44u_2},  {_map_nominal_u, _res_44u_3}, {_map_nominal_u, _res_44u_4},
    {_map_nominal_u, _res_44u_5},  {_map_nominal_u, _res_44u_6}, {_map_nominal_u, _res_44u_7},
    {_map_nominal_u, _res_44u_8},  {_map_nominal_u, _res_44u_9},
};
// Coupled up to setting 5; from 6 on the five channels are coded apart.
const mapres_entry _mapres_template_44_51[] = {
    {_map_nominal_51, _res_44p51_n1}, {_map_nominal_51, _res_44p51_0},
    {_map_nominal_51, _res_44p51_1},  {_map_nominal_51, _res_44p51_2},
    {_map_nominal_51, _res_44p51_3},  {_map_nominal_51, _res_44p51_4},
    {_map_nominal_51u, _res_44p51_5}, {_map_nominal_51u, _res_44p51_6},
    {_map_nominal_51u, _res_44p51_7}, {_map_nominal_51u, _res_44p51_8},
    {_map_nominal_51u, _res_44p51_9},
};
// Three settings, shared by the 16 and 22 stereo templates, so a change here affects both rate
// bands.
const mapres_entry _mapres_template_16_stereo[] = {
    {_map_nominal, _res_16s_0}, {_map_nominal, _res_16s_1}, {_map_nominal, _res_16s_2}};
const mapres_entry _mapres_template_16_uncoupled[] = {
    {_map_nominal_u, _res_16u_0}, {_map_nominal_u, _res_16u_1}, {_map_nominal_u, _res_16u_2}};
// Two settings, shared by the 8, 11 and XX stereo templates.
const mapres_entry _mapres_template_8_stereo[] = {{_map_nominal, _res_8s_0},
                                                   {_map_nominal, _res_8s_1}};
// The uncoupled counterpart, shared by the same three rate bands.
const mapres_entry _mapres_template_8_uncoupled[] = {{_map_nominal_u, _res_8u_0},
                                                      {_map_nominal_u, _res_8u_1}};
