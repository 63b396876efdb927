// The catalogue of setup templates: which sample rates and channel counts
// each serves, how requests map to settings, and the per-setting tables.
#include "templates/templates.h"

#include <iterator>

namespace {

// ---- Request anchors (a setting per quality or bitrate) ---------------------

const double quality_mapping_44[] = {-0.1, 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
// Neighbouring anchors bound a setting. Quality 0.3 lies between 0.05 and 0.5, the second
// interval, and so belongs to setting 1.
const double quality_mapping_16[] = {-0.1, 0.05, 0.5, 1.0};
// Two settings: the first covers only -0.1 to 0.0, the second the rest of the range.
const double quality_mapping_11[] = {-0.1, 0.0, 1.0};
const double quality_mapping_8[] = {-0.1, 0.0, 1.0};

// Bits per second per channel.
// clang-format off
const double rate_mapping_44_stereo[] =  {22500, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 250001};
const double rate_mapping_44p51[] =      {14000, 20000, 28000, 38000, 46000, 54000, 75000, 96000, 120000, 140000, 180000, 240001};
// Without coupling the same setting costs more bits. At 64000 per channel the stereo row is
// already at setting 5, while here the request lies between 60000 and 70000, which is setting 2.
const double rate_mapping_44_un[] =      {32000, 48000, 60000, 70000, 80000, 86000, 96000, 110000, 120000, 140000, 160000, 240001};
// The 32 kHz rows have their own anchors because they drive the same books and settings as 44 kHz
// at a lower sample rate.
const double rate_mapping_32[] =         {18000, 28000, 35000, 45000, 56000, 60000, 75000, 90000, 100000, 115000, 150000, 190000};
const double rate_mapping_32_un[] =      {30000, 42000, 52000, 64000, 72000, 78000, 86000, 92000, 110000, 120000, 140000, 190000};
// Four anchors for the three settings of the middle family.
const double rate_mapping_22[] =          {15000, 20000, 44000, 86000};
const double rate_mapping_22_uncoupled[] = {16000, 28000, 50000, 90000};
const double rate_mapping_16[] =          {12000, 20000, 44000, 86000};
const double rate_mapping_16_uncoupled[] = {16000, 28000, 64000, 100000};
// Three anchors for the two settings of the narrow family.
const double rate_mapping_11[] =          {8000, 13000, 44000};
const double rate_mapping_11_uncoupled[] = {12000, 20000, 50000};
const double rate_mapping_8[] =           {6000, 9000, 32000};
const double rate_mapping_8_uncoupled[] = {8000, 14000, 42000};
// No bitrate request ever matches the templates that use it.
const double rate_mapping_X[] =          {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// ---- Per-setting tables (rows have one entry per setting, anchors one more) --

const int blocksize_short_44[] = {512, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256};
// Long blocks are 8 times the short ones in every setting (4096 to 512, 2048 to 256). Vorbis needs
// powers of two here, with the short size no larger than the long one.
const int blocksize_long_44[] =  {4096, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048};
// Setting 0 has 1024 in both rows, which is why _res_16s_0 and _res_16u_0 carry a single residue
// record. Making the sizes differ there would call for a second one.
const int blocksize_16_short[] =  {1024, 512, 512};
const int blocksize_16_long[] =   {1024, 1024, 1024};
// One row serves as both the short and the long sizes, because narrow() passes the same pointer
// twice.
const int blocksize_11[] =        {512, 512};
const int blocksize_8[] =         {512, 512};

// An anchor row has a value at both ends of a setting, so setting 10 runs from -110 to -120 and
// the twelfth entry is needed.
const int _psy_ath_floater[] =    {-100, -100, -100, -100, -100, -100, -105, -105, -105, -105, -110, -120};
const int _psy_ath_abs[] =        {-130, -130, -130, -130, -140, -140, -140, -140, -140, -140, -140, -150};
// Four anchors, shared by the 22 and 16 templates.
const int _psy_ath_floater_16[] =  {-100, -100, -100, -105};
const int _psy_ath_abs_16[] =      {-130, -130, -130, -140};
// Three anchors, shared by the 11, 8 and XX templates.
const int _psy_ath_floater_8[] =   {-100, -100, -105};
const int _psy_ath_abs_8[] =       {-130, -130, -140};

// kHz; 99 and above lie beyond every spectrum (no lowpass).
const double _psy_lowpass_44[] = {13.9, 15.1, 15.8, 16.5, 17.2, 18.9, 20.1, 48, 999, 999, 999, 999};
// These templates serve 26000 to 40000 Hz, so the spectrum ends between 13 and 20 kHz, and at the
// lowest rates even the 14 and 15 entries cut nothing.
const double _psy_lowpass_32[] = {12.3, 13, 13, 14, 15, 99, 99, 99, 99, 99, 99, 99};
// 30 is already out of reach, as a 26000 Hz signal ends at 13 kHz.
const double _psy_lowpass_22[] =  {9.5, 11, 30, 99};
const double _psy_lowpass_16[] =  {6.5, 8, 30, 99};
const double _psy_lowpass_11[] =  {4.5, 5.5, 30};
// Unlike the other rows this one never goes out of range: at 9000 Hz the spectrum reaches 4.5 kHz,
// so 4 still cuts, while at 8000 Hz it is the very top.
const double _psy_lowpass_8[] =   {3, 4, 4};

// Row positions in the compander and global rows.
const double _psy_compand_short_mapping[] = {0.5, 1, 1, 1.3, 1.6, 2, 2, 2, 2, 2, 2, 2};
// Each entry is the short one plus 3, since both index _psy_compand_44: short blocks use rows 0 to
// 2 and long blocks rows 3 to 5. A fraction such as 4.3 lies between rows 4 and 5.
const double _psy_compand_long_mapping[] =  {3.5, 4, 4, 4.3, 4.6, 5, 5, 5, 5, 5, 5, 5};
// Positions in _psy_compand_8, not _psy_compand_44. middle() uses this row for short and long
// blocks alike.
const double _psy_compand_16_mapping[] =     {0, 0.8, 1, 1};
const double _psy_compand_8_mapping[] =      {0, 1, 1};
const double _global_mapping_44[] =         {0, 1, 1, 1.5, 2, 2, 2.5, 2.7, 3, 3.7, 4, 4};
// Indexes the same _psy_global_44 rows as the 44 kHz mapping but starts at row 1, so these
// positions have to be revisited if rows are inserted there.
const double _global_mapping_16[] =          {1, 2, 3, 4};
const double _global_mapping_8[] =           {1, 2, 3};

// Noise normalisation: a start of 9999 lies beyond every block (none done).
const int _noise_start_short_44[] = {32, 16, 16, 16, 32, 9999, 9999, 9999, 9999, 9999, 9999};
// Noise rows have one entry per setting and no closing anchor, so their values change in steps.
// Normalisation stops at setting 5, where the short row and _noise_thresh_44 also turn to 9999.
const int _noise_start_long_44[] =  {256, 128, 128, 256, 512, 9999, 9999, 9999, 9999, 9999, 9999};
const int _noise_part_short_44[] =  {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
const int _noise_part_long_44[] =   {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32};
const double _noise_thresh_44[] =   {0.2, 0.2, 0.2, 0.4, 0.6, 9999, 9999, 9999, 9999, 9999, 9999};
const int _noise_start_16[] =        {256, 256, 9999};
const int _noise_part_16[] =         {8, 8, 8, 8};        // the last entry no setting reaches
const double _noise_thresh_16[] =    {0.3, 0.5, 0.5, 0.5};  // likewise
// A 512 block has 256 lines, so normalisation can act on the upper three quarters in both
// settings.
const int _noise_start_8[] =         {64, 64};
const int _noise_part_8[] =          {8, 8};
const double _noise_thresh_11[] =    {0.3, 0.5, 0.5};     // likewise
// Chosen by narrow() for the 8 and XX templates; the 11 templates take the row above.
const double _noise_thresh_5only[] = {0.5, 0.5};
// clang-format on

// Anchor arrays have one entry more than their templates have settings.
static_assert(std::size(quality_mapping_44) == 12 && std::size(quality_mapping_16) == 4 &&
              std::size(quality_mapping_11) == 3 && std::size(quality_mapping_8) == 3);
// rate_mapping_X is held to the longest length, 12, so it fits the wide family. The XX templates,
// with two settings, need only its first three entries.
static_assert(std::size(rate_mapping_44_stereo) == 12 && std::size(rate_mapping_44p51) == 12 &&
              std::size(rate_mapping_44_un) == 12 && std::size(rate_mapping_32) == 12 &&
              std::size(rate_mapping_32_un) == 12 && std::size(rate_mapping_X) == 12);
static_assert(std::size(rate_mapping_22) == 4 && std::size(rate_mapping_22_uncoupled) == 4 &&
              std::size(rate_mapping_16) == 4 && std::size(rate_mapping_16_uncoupled) == 4);
static_assert(std::size(rate_mapping_11) == 3 && std::size(rate_mapping_11_uncoupled) == 3 &&
              std::size(rate_mapping_8) == 3 && std::size(rate_mapping_8_uncoupled) == 3);
// Block size rows must match the settings count exactly, because a setting indexes them directly.
static_assert(std::size(blocksize_short_44) == 11 && std::size(blocksize_long_44) == 11 &&
              std::size(blocksize_16_short) == 3 && std::size(blocksize_16_long) == 3 &&
              std::size(blocksize_11) == 2 && std::size(blocksize_8) == 2);
static_assert(std::size(_psy_ath_floater) == 12 && std::size(_psy_ath_abs) == 12 &&
              std::size(_psy_ath_floater_16) == 4 && std::size(_psy_ath_abs_16) == 4 &&
              std::size(_psy_ath_floater_8) == 3 && std::size(_psy_ath_abs_8) == 3);
static_assert(std::size(_psy_lowpass_44) == 12 && std::size(_psy_lowpass_32) == 12 &&
              std::size(_psy_lowpass_22) == 4 && std::size(_psy_lowpass_16) == 4 &&
              std::size(_psy_lowpass_11) == 3 && std::size(_psy_lowpass_8) == 3);
static_assert(std::size(_psy_compand_short_mapping) == 12 && std::size(_psy_compand_long_mapping) == 12 &&
              std::size(_psy_compand_16_mapping) == 4 && std::size(_psy_compand_8_mapping) == 3);
static_assert(std::size(_global_mapping_44) == 12 && std::size(_global_mapping_16) == 4 &&
              std::size(_global_mapping_8) == 3);
static_assert(std::size(_noise_start_short_44) == 11 && std::size(_noise_start_long_44) == 11 &&
              std::size(_noise_part_short_44) == 11 && std::size(_noise_part_long_44) == 11 &&
              std::size(_noise_thresh_44) == 11);
// _noise_part_16, _noise_thresh_16 and _noise_thresh_11 are checked at one more than their
// settings count, the others at the count itself.
static_assert(std::size(_noise_start_16) == 3 && std::size(_noise_part_16) == 4 &&
              std::size(_noise_thresh_16) == 4 && std::size(_noise_start_8) == 2 &&
              std::size(_noise_part_8) == 2 && std::size(_noise_thresh_11) == 3 &&
              std::size(_noise_thresh_5only) == 2);

// ---- The three families ---------------------------------------------------

struct Serves {
  // Governs the length of whatever the template points at: this many entries in per-setting
  // tables, one more in anchor rows.
  int settings;
  // Ascending bits per second per channel, or the row of -1 when only quality requests are served.
  const double *rates;
  const double *qualities;
  int channels;  // -1: any
  // Bands of neighbouring templates share their end values, so 26000 Hz fits both the 32 and the
  // 22 templates and the order of setup_list decides.
  long rate_min;
  long rate_max;
};

// 44, 5.1, 32 and X templates.
constexpr setup_template wide(const Serves &s, const double *lowpass,
                              const stereo_mode_row *stereo, int floors,
                              const mapres_entry *mapres) {
  // Initialisation is positional, so the order must follow the members of setup_template; swapping
  // two rows of the same type would still compile. The long block entry is the second of the three
  // tone adjustments but the last of the four noise biases. A null stereo marks templates that do
  // no coupling.
  return {s.settings, s.rates, s.qualities, s.channels, s.rate_min, s.rate_max,
          blocksize_short_44, blocksize_long_44, _psy_tone_masteratt_44, _psy_tone_0dB,
          _psy_tone_suppress, _vp_tonemask_adj_otherblock, _vp_tonemask_adj_longblock,
          _vp_tonemask_adj_otherblock, _psy_noiseguards_44, _psy_noisebias_impulse,
          _psy_noisebias_padding, _psy_noisebias_trans, _psy_noisebias_long, _psy_noise_suppress,
          _psy_compand_44, _psy_compand_short_mapping, _psy_compand_long_mapping,
          {_noise_start_short_44, _noise_start_long_44}, {_noise_part_short_44, _noise_part_long_44},
          _noise_thresh_44, _psy_ath_floater, _psy_ath_abs, lowpass, _psy_global_44,
          _global_mapping_44, stereo, _floor_books, _floor, floors, _floor_mapping_44, mapres};
}

// 22 and 16 templates.
constexpr setup_template middle(const Serves &s, const double *lowpass, const mapres_entry *mapres) {
  // Differs from wide() in using one row for both block sizes in the tone adjustment, compander
  // mapping and noise entries. The stereo rows are passed to the uncoupled templates too. The
  // floor count is fixed at 2, for the floors 0 and 1 that _map_nominal and _map_nominal_u name.
  return {s.settings, s.rates, s.qualities, s.channels, s.rate_min, s.rate_max,
          blocksize_16_short, blocksize_16_long, _psy_tone_masteratt_16, _psy_tone_0dB,
          _psy_tone_suppress, _vp_tonemask_adj_16, _vp_tonemask_adj_16, _vp_tonemask_adj_16,
          _psy_noiseguards_16, _psy_noisebias_16_impulse, _psy_noisebias_16_short,
          _psy_noisebias_16_short, _psy_noisebias_16, _psy_noise_suppress, _psy_compand_8,
          _psy_compand_16_mapping, _psy_compand_16_mapping, {_noise_start_16, _noise_start_16},
          {_noise_part_16, _noise_part_16}, _noise_thresh_16, _psy_ath_floater_16, _psy_ath_abs_16,
          lowpass, _psy_global_44, _global_mapping_16, _psy_stereo_modes_16, _floor_books, _floor,
          2, _floor_mapping_16, mapres};
}

// 11, 8 and XX templates: both block sizes always equal, so nothing for the
// transition and long block types.
constexpr setup_template narrow(const Serves &s, bool eleven, const mapres_entry *mapres) {
  // Both rows hold 512 for both settings today, but are kept apart so that one rate can change
  // without the other.
  const int *blocksize = eleven ? blocksize_11 : blocksize_8;
  // Fills the first and third tone adjustment slots; the second, for long blocks, stays null.
  const band_adjust_row *adjust = eleven ? _vp_tonemask_adj_11 : _vp_tonemask_adj_8;
  const noise_bias_row *bias = eleven ? _psy_noisebias_11 : _psy_noisebias_8;
  // The null entries rely on each setting having equal short and long sizes. Giving them different
  // sizes would mean filling those slots, raising the floor count from 1 and adding a second
  // residue record per setting.
  return {s.settings, s.rates, s.qualities, s.channels, s.rate_min, s.rate_max, blocksize,
          blocksize, eleven ? _psy_tone_masteratt_11 : _psy_tone_masteratt_8, _psy_tone_0dB,
          _psy_tone_suppress, adjust, nullptr, adjust, _psy_noiseguards_8, bias, bias, nullptr,
          nullptr, _psy_noise_suppress, _psy_compand_8, _psy_compand_8_mapping, nullptr,
          {_noise_start_8, _noise_start_8}, {_noise_part_8, _noise_part_8},
          eleven ? _noise_thresh_11 : _noise_thresh_5only, _psy_ath_floater_8, _psy_ath_abs_8,
          eleven ? _psy_lowpass_11 : _psy_lowpass_8, _psy_global_44, _global_mapping_8,
          _psy_stereo_modes_8, _floor_books, _floor, 1,
          eleven ? _floor_mapping_11 : _floor_mapping_8, mapres};
}

}  // namespace

// clang-format off
//                                                   settings  rate anchors              quality anchors   channels  sample rates (Hz)
constinit const setup_template ve_setup_44_stereo     = wide({11, rate_mapping_44_stereo,    quality_mapping_44, 2,  40000, 50000},  _psy_lowpass_44, _psy_stereo_modes_44, 2, _mapres_template_44_stereo);
// Takes exactly six channels, and up to 70000 Hz instead of 50000. It precedes the X templates in
// setup_list, so six channels at 60000 Hz are tuned here. It needs 3 floors because its mappings
// name floor 2 for channel 5.
constinit const setup_template ve_setup_44_51         = wide({11, rate_mapping_44p51,        quality_mapping_44, 6,  40000, 70000},  _psy_lowpass_44, _psy_stereo_modes_44, 3, _mapres_template_44_51);
// A channel count of -1 also fits 2 and 6, so the coupled templates of the band must stay ahead of
// it in setup_list.
constinit const setup_template ve_setup_44_uncoupled  = wide({11, rate_mapping_44_un,        quality_mapping_44, -1, 40000, 50000},  _psy_lowpass_44, nullptr,              2, _mapres_template_44_uncoupled);
// Shares books, quality anchors and psychoacoustic rows with 44 kHz; only the rate anchors,
// lowpass and rate band differ.
constinit const setup_template ve_setup_32_stereo     = wide({11, rate_mapping_32,           quality_mapping_44, 2,  26000, 40000},  _psy_lowpass_32, _psy_stereo_modes_44, 2, _mapres_template_44_stereo);
constinit const setup_template ve_setup_32_uncoupled  = wide({11, rate_mapping_32_un,        quality_mapping_44, -1, 26000, 40000},  _psy_lowpass_32, nullptr,              2, _mapres_template_44_uncoupled);
// Differs from the 16 kHz template only in rate anchors, lowpass and band, so edits to the shared
// 16 tables change both.
constinit const setup_template ve_setup_22_stereo     = middle({3, rate_mapping_22,          quality_mapping_16, 2,  19000, 26000},  _psy_lowpass_22, _mapres_template_16_stereo);
constinit const setup_template ve_setup_22_uncoupled  = middle({3, rate_mapping_22_uncoupled, quality_mapping_16, -1, 19000, 26000}, _psy_lowpass_22, _mapres_template_16_uncoupled);
constinit const setup_template ve_setup_16_stereo     = middle({3, rate_mapping_16,          quality_mapping_16, 2,  15000, 19000},  _psy_lowpass_16, _mapres_template_16_stereo);
constinit const setup_template ve_setup_16_uncoupled  = middle({3, rate_mapping_16_uncoupled, quality_mapping_16, -1, 15000, 19000}, _psy_lowpass_16, _mapres_template_16_uncoupled);
// The true argument selects the rows made for 11 kHz, while the residue records are those of the 8
// kHz family.
constinit const setup_template ve_setup_11_stereo     = narrow({2, rate_mapping_11,          quality_mapping_11, 2,  9000, 15000},   true,  _mapres_template_8_stereo);
constinit const setup_template ve_setup_11_uncoupled  = narrow({2, rate_mapping_11_uncoupled, quality_mapping_11, -1, 9000, 15000},  true,  _mapres_template_8_uncoupled);
constinit const setup_template ve_setup_8_stereo      = narrow({2, rate_mapping_8,           quality_mapping_8,  2,  8000, 9000},    false, _mapres_template_8_stereo);
constinit const setup_template ve_setup_8_uncoupled   = narrow({2, rate_mapping_8_uncoupled, quality_mapping_8,  -1, 8000, 9000},    false, _mapres_template_8_uncoupled);
// Covers rates above the 44 band with the 44 tables. With rate_mapping_X it can be reached by a
// quality request only.
constinit const setup_template ve_setup_X_stereo      = wide({11, rate_mapping_X,            quality_mapping_44, 2,  50000, 200000}, _psy_lowpass_44, _psy_stereo_modes_44, 2, _mapres_template_44_stereo);
constinit const setup_template ve_setup_X_uncoupled   = wide({11, rate_mapping_X,            quality_mapping_44, -1, 50000, 200000}, _psy_lowpass_44, nullptr,              2, _mapres_template_44_uncoupled);
// Catches rates below 8000 Hz using the 8 kHz rows; 8000 itself goes to the earlier
// ve_setup_8_stereo.
constinit const setup_template ve_setup_XX_stereo     = narrow({2, rate_mapping_X,           quality_mapping_8,  2,  0, 8000},       false, _mapres_template_8_stereo);
constinit const setup_template ve_setup_XX_uncoupled  = narrow({2, rate_mapping_X,           quality_mapping_8,  -1, 0, 8000},       false, _mapres_template_8_uncoupled);
// clang-format on

// Searched in this order: where bands touch, the earlier entry wins.
const setup_template *const setup_list[SETUP_TEMPLATES + 1] = {
    &ve_setup_44_stereo, &ve_setup_44_51,        &ve_setup_44_uncoupled, &ve_setup_32_stereo,
    &ve_setup_32_uncoupled, &ve_setup_22_stereo, &ve_setup_22_uncoupled, &ve_setup_16_stereo,
    &ve_setup_16_uncoupled, &ve_setup_11_stereo, &ve_setup_11_uncoupled, &ve_setup_8_stereo,
    &ve_setup_8_uncoupled, &ve_setup_X_stereo,   &ve_setup_X_uncoupled,  &ve_setup_XX_stereo,
    &ve_setup_XX_uncoupled, nullptr};
