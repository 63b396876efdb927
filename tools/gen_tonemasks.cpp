// Writes sarnic/templates/tonemasks.cpp: the masking patterns of a tone in
// each of 17 half-octave bands (62.5 Hz to 16 kHz) at 50, 60, ..., 100 dB,
// sampled at 56 eighth-octave points around the tone (point 16).
//
// The model is Terhardt's spreading function for a narrow-band masker, in
// Bark (Zwicker and Terhardt's critical-band rate):
//   below the tone:  M = L + I(L) - s_lo * dz              (dz Bark below)
//   above the tone:  M = L + I(L) - (a + 230/f - c L) * dz  (dz Bark above)
// with f the tone's frequency in Hz and L its level in dB: a lower slope
// independent of level and an upper slope that flattens as the level rises
// and is steeper at low frequencies. Terhardt gives s_lo = 27, a = 24,
// c = 0.2; here the masking index I(L) (linear in L) is read at the tone
// point of the two measured 1 kHz rows the table must hold (band 8 at 50
// and 100 dB), and s_lo, a and c are fitted to them by least squares. The
// measured rows are kept exactly. Band 8's levels in between take the model
// plus the measured rows' residuals, interpolated linearly in level; the
// other bands take the model. Values are table units (dB - 100, so a 50 dB
// tone is at -50), rounded to whole dB; points below -114 lie beyond the
// curve's reach and are -999.
//
// The shape can be varied from the command line (--set NAME=VALUE, see
// Shape) to measure other tables against the checked-in one; the defaults
// write the checked-in table, the fit itself: no variant measured beat it
// on every count (bench/quality/tuning-tonemask.md).
//
// All arithmetic is plain double with its own arctangent and power of two,
// so the output does not depend on the platform's mathematics library.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace {

constexpr int kBands = 17;
constexpr int kLevels = 6;
constexpr int kPoints = 56;
constexpr double kMinUpperSlope = 1.0;  // dB per Bark

// Departures from the fitted model, for measuring variants. Level terms are
// zero at 50 dB and full at 100 dB; band terms full at the end band and
// zero from band 8 on.
struct Shape {
  double index = 0;              // dB added to the masking index
  double index_level = 0;        // dB more at 100 dB
  double lower_scale = 1;        // times the fitted lower slope
  double lower_level = 0;        // dB/Bark added to the lower slope at 100 dB
  double upper_add = 0;          // dB/Bark added to the upper slope
  double upper_level_scale = 1;  // times the upper slope's level dependence
  double low_band_slopes = 1;    // times both slopes at band 0
  double high_band_slopes = 1;   // times both slopes at band 16
  double residuals = 0;          // share of the measured rows' residuals the other bands take
  double reach = -114;           // points below this are beyond the curve
};

// Each knob with the value that leaves the fitted model as it is; the
// table's header names the knobs set otherwise.
struct Knob {
  const char *name;
  double Shape::*field;
  double neutral;
};
constexpr Knob kKnobs[] = {
    {"index", &Shape::index, 0},
    {"index_level", &Shape::index_level, 0},
    {"lower_scale", &Shape::lower_scale, 1},
    {"lower_level", &Shape::lower_level, 0},
    {"upper_add", &Shape::upper_add, 0},
    {"upper_level_scale", &Shape::upper_level_scale, 1},
    {"low_band_slopes", &Shape::low_band_slopes, 1},
    {"high_band_slopes", &Shape::high_band_slopes, 1},
    {"residuals", &Shape::residuals, 0},
    {"reach", &Shape::reach, -114},
};

bool set_knob(Shape &shape, const char *assignment) {
  const char *eq = std::strchr(assignment, '=');
  if (!eq) return false;
  for (const Knob &k : kKnobs) {
    if (std::strlen(k.name) != static_cast<size_t>(eq - assignment) ||
        std::strncmp(k.name, assignment, eq - assignment) != 0)
      continue;
    char *end;
    const double v = std::strtod(eq + 1, &end);
    if (end == eq + 1 || *end != 0 || !std::isfinite(v)) return false;
    shape.*k.field = v;
    return true;
  }
  return false;
}

// The two rows the table is specified to contain (band 8, 1 kHz).
constexpr double kRow50[kPoints] = {
    -999, -999, -999, -999, -999, -999, -999, -999, -999, -109, -105, -101, -96,  -91,
    -84,  -77,  -82,  -82,  -85,  -89,  -94,  -100, -106, -110, -999, -999, -999, -999,
    -999, -999, -999, -999, -999, -999, -999, -999, -999, -999, -999, -999, -999, -999,
    -999, -999, -999, -999, -999, -999, -999, -999, -999, -999, -999, -999, -999, -999};
constexpr double kRow100[kPoints] = {
    -999, -999, -999, -999, -999, -999, -106, -102, -98,  -95,  -90,  -85,  -83,  -78,
    -70,  -45,  -43,  -41,  -47,  -50,  -51,  -50,  -49,  -45,  -47,  -41,  -44,  -41,
    -39,  -43,  -38,  -37,  -40,  -41,  -44,  -50,  -58,  -65,  -73,  -79,  -85,  -92,
    -97,  -101, -105, -109, -113, -999, -999, -999, -999, -999, -999, -999, -999, -999};
constexpr int kMeasuredBand = 8;

constexpr double kPi = 3.14159265358979323846;

// atan by reduction to |x| <= tan(pi/12) and its Taylor series.
double atan_(double x) {
  if (x < 0) return -atan_(-x);
  if (x > 1) return kPi / 2 - atan_(1 / x);
  constexpr double kTan15 = 0.26794919243112270;
  constexpr double kSqrt3 = 1.7320508075688772;
  if (x > kTan15) return kPi / 6 + atan_((x * kSqrt3 - 1) / (x + kSqrt3));
  double term = x, sum = x;
  const double x2 = x * x;
  for (int k = 1; k < 30; ++k) {
    term *= -x2;
    sum += term / (2 * k + 1);
  }
  return sum;
}

// 2^x: the integer part exactly, the fraction by the series of e^(r ln 2).
double exp2_(double x) {
  const double whole = std::floor(x);
  const double r = (x - whole) * 0.69314718055994531;
  double term = 1, sum = 1;
  for (int k = 1; k < 30; ++k) {
    term *= r / k;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(whole));
}

double bark(double hz) {
  const double k = hz / 7500;
  return 13 * atan_(0.00076 * hz) + 3.5 * atan_(k * k);
}

double band_hz(int b) { return 62.5 * exp2_(b / 2.0); }
double level_db(int l) { return 50 + 10 * l; }

// Bark distance of point j from the tone of band b (negative below).
double distance(int b, int j) { return bark(band_hz(b) * exp2_((j - 16) / 8.0)) - bark(band_hz(b)); }

struct Model {
  double index50, index100, lower, upper, upper_per_db;
  Shape shape;

  double index(double level) const { return index50 + (index100 - index50) * (level - 50) / 50; }
  double upper_slope(int b, double level) const {
    const double s = upper + 230 / band_hz(b) - upper_per_db * level;
    return s > kMinUpperSlope ? s : kMinUpperSlope;
  }
  double at(int b, int l, int j) const {
    const double level = level_db(l);
    const double dz = distance(b, j);
    const double spread = dz < 0 ? lower * dz : -upper_slope(b, level) * dz;
    return level - 100 + index(level) + spread;
  }
  // The fitted curve with the shape's departures; the fit itself uses at().
  double shaped(int b, int l, int j) const {
    const Shape &s = shape;
    const double level = level_db(l);
    const double t = (level - 50) / 50;
    const double dz = distance(b, j);
    double bands = 1;
    if (b < kMeasuredBand) bands += (s.low_band_slopes - 1) * (kMeasuredBand - b) / kMeasuredBand;
    if (b > kMeasuredBand) bands += (s.high_band_slopes - 1) * (b - kMeasuredBand) / (kBands - 1 - kMeasuredBand);
    double slope;
    if (dz < 0) {
      slope = lower * s.lower_scale + s.lower_level * t;
    } else {
      slope = upper + s.upper_add + 230 / band_hz(b) - upper_per_db * s.upper_level_scale * level;
      if (slope < kMinUpperSlope) slope = kMinUpperSlope;
    }
    const double spread = (dz < 0 ? slope * dz : -slope * dz) * bands;
    return level - 100 + index(level) + s.index + s.index_level * t + spread;
  }
};

// The masking index is the measured level at the tone itself; the three
// slope parameters are fitted by least squares over the measured rows'
// other points, the upper slope unclamped: each point gives one linear
// equation lower * below - (upper - c level) * above = y.
Model fit() {
  const double index50 = kRow50[16] + 50;
  const double index100 = kRow100[16];
  constexpr int kParams = 3;
  double ata[kParams][kParams] = {};
  double atb[kParams] = {};
  const double *rows[2] = {kRow50, kRow100};
  for (int r = 0; r < 2; ++r) {
    const double level = r == 0 ? 50 : 100;
    const double index = r == 0 ? index50 : index100;
    for (int j = 0; j < kPoints; ++j) {
      if (rows[r][j] < -900 || j == 16) continue;
      const double dz = distance(kMeasuredBand, j);
      const double below = dz < 0 ? dz : 0;
      const double above = dz > 0 ? dz : 0;
      const double y = rows[r][j] - (level - 100) - index + 230 / band_hz(kMeasuredBand) * above;
      const double row[kParams] = {below, -above, level * above};
      for (int p = 0; p < kParams; ++p) {
        for (int q = 0; q < kParams; ++q) ata[p][q] += row[p] * row[q];
        atb[p] += row[p] * y;
      }
    }
  }
  // Gaussian elimination with partial pivoting.
  for (int c = 0; c < kParams; ++c) {
    int pivot = c;
    for (int r = c + 1; r < kParams; ++r)
      if (std::fabs(ata[r][c]) > std::fabs(ata[pivot][c])) pivot = r;
    for (int q = 0; q < kParams; ++q) std::swap(ata[c][q], ata[pivot][q]);
    std::swap(atb[c], atb[pivot]);
    for (int r = c + 1; r < kParams; ++r) {
      const double f = ata[r][c] / ata[c][c];
      for (int q = c; q < kParams; ++q) ata[r][q] -= f * ata[c][q];
      atb[r] -= f * atb[c];
    }
  }
  double x[kParams];
  for (int c = kParams - 1; c >= 0; --c) {
    double s = atb[c];
    for (int q = c + 1; q < kParams; ++q) s -= ata[c][q] * x[q];
    x[c] = s / ata[c][c];
  }
  return {index50, index100, x[0], x[1], x[2], {}};
}

int rounded(double v) { return static_cast<int>(std::floor(v + 0.5)); }

std::string text;
void emit(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  text += line;
}

}  // namespace

// gen_tonemasks [--set NAME=VALUE]...            the table on standard output
// gen_tonemasks [--set NAME=VALUE]... FILE       written to FILE
// gen_tonemasks [--set NAME=VALUE]... --check FILE   exit status 1 unless FILE holds it already
int main(int argc, char **argv) {
  Model m = fit();
  int arg = 1;
  for (; arg + 1 < argc && std::strcmp(argv[arg], "--set") == 0; arg += 2) {
    if (!set_knob(m.shape, argv[arg + 1])) {
      std::fprintf(stderr, "%s: no knob NAME=VALUE in '%s'; the knobs:", argv[0], argv[arg + 1]);
      for (const Knob &k : kKnobs) std::fprintf(stderr, " %s", k.name);
      std::fputc('\n', stderr);
      return 2;
    }
  }
  // The table's values lie in -120..-8, so the reach must too.
  if (m.shape.reach < -120 || m.shape.reach > -8) {
    std::fprintf(stderr, "%s: reach %g lies outside -120..-8\n", argv[0], m.shape.reach);
    return 2;
  }
  const bool check = argc - arg == 2 && std::strcmp(argv[arg], "--check") == 0;
  if (argc - arg > 2 || (argc - arg == 2 && !check) || (argc - arg == 1 && argv[arg][0] == '-')) {
    std::fprintf(stderr, "usage: %s [--set NAME=VALUE]... [FILE | --check FILE]\n", argv[0]);
    return 2;
  }
  const Model plain = {m.index50, m.index100, m.lower, m.upper, m.upper_per_db, {}};
  int table[kBands][kLevels][kPoints];
  for (int b = 0; b < kBands; ++b) {
    for (int l = 0; l < kLevels; ++l) {
      for (int j = 0; j < kPoints; ++j) {
        double v = m.shaped(b, l, j);
        // The measured rows' departures from the model, by level.
        const double t = l / 5.0;
        const double r50 = kRow50[j] < -900 ? 0 : kRow50[j] - plain.at(kMeasuredBand, 0, j);
        const double r100 = kRow100[j] < -900 ? 0 : kRow100[j] - plain.at(kMeasuredBand, 5, j);
        const double residual = (1 - t) * r50 + t * r100;
        if (b == kMeasuredBand) {
          v += residual;
          if (l == 0) v = kRow50[j];
          if (l == kLevels - 1) v = kRow100[j];
        } else {
          v += m.shape.residuals * residual;
        }
        int x = rounded(v);
        if (x < m.shape.reach) x = -999;
        if (x > -8) x = -8;
        table[b][l][j] = x;
      }
    }
  }

  emit("// Generated by tools/gen_tonemasks.cpp (target regen-tables); do not edit. Terhardt's tone\n");
  emit("// spreading in Bark fitted to the measured 1 kHz rows at 50 and 100 dB: masking index %.2f dB\n",
       m.index50);
  emit("// at 50 dB, %.2f dB at 100 dB; lower slope %.2f dB/Bark; upper slope %.2f + 230/f - %.4f L dB/Bark.\n",
       m.index100, m.lower, m.upper, m.upper_per_db);
  std::string knobs;
  for (const Knob &k : kKnobs) {
    if (m.shape.*k.field == k.neutral) continue;
    char one[64];
    std::snprintf(one, sizeof(one), " %s=%g", k.name, m.shape.*k.field);
    knobs += one;
  }
  if (!knobs.empty()) emit("// Shaped by measurement:%s.\n", knobs.c_str());
  emit("#include \"enc/psy.h\"\n\n");
  emit("const float tonemasks[PSY_BANDS][PSY_MASK_LEVELS][PSY_MASK_POINTS] = {\n");
  for (int b = 0; b < kBands; ++b) {
    emit("    {\n");
    for (int l = 0; l < kLevels; ++l) {
      emit("        // band %d (%.0f Hz), %.0f dB\n        {", b, band_hz(b), level_db(l));
      for (int j = 0; j < kPoints; ++j) {
        if (j > 0 && j % 14 == 0) emit("\n         ");
        emit("%d%s", table[b][l][j], j + 1 < kPoints ? ", " : "");
      }
      emit("},\n");
    }
    emit("    },\n");
  }
  emit("};\n");

  if (check) {
    std::ifstream in(argv[arg + 1], std::ios::binary);
    const std::string kept{std::istreambuf_iterator<char>(in), {}};
    if (kept == text) return 0;
    std::fprintf(stderr, "%s is not what %s writes; rebuild the regen-tables target\n", argv[arg + 1], argv[0]);
    return 1;
  }
  if (argc - arg == 1) {
    std::ofstream out(argv[arg], std::ios::binary);
    out << text;
    return out ? 0 : 1;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}
