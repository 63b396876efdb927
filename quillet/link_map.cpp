// quillet: mapping the links of a seekable source: where each begins and
// ends, its serial, its headers and its length in samples.

#include "handle.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace quillet {
namespace {

// Growing per-link tables while the chain is mapped.
struct LinkMap {
  int64_t *offsets = nullptr;  // start of each link (+1 entry for the end)
  int64_t *data = nullptr;
  long *serials = nullptr;
  int64_t *first = nullptr;    // initial PCM offset
  int64_t *last = nullptr;     // end granule
  int capacity = 0;
};

void free_map(LinkMap *m) {
  std::free(m->offsets);
  std::free(m->data);
  std::free(m->serials);
  std::free(m->first);
  std::free(m->last);
  *m = LinkMap{};
}

template <typename T>
[[nodiscard]] bool grow_array(T **array, size_t count) {
  void *grown = std::realloc(*array, count * sizeof(T));
  if (!grown) return false;
  *array = static_cast<T *>(grown);
  return true;
}

// Room for links 0..need-1 in the map and in the handle's info and comment
// arrays (whose first `vf->link_count` entries are live).
[[nodiscard]] bool reserve_links(ov_file *vf, LinkMap *m, int need) {
  if (need <= m->capacity) return true;
  if (need > INT_MAX / 2 - 1) return false;
  int cap = m->capacity < 4 ? 4 : m->capacity;
  while (cap < need) cap *= 2;
  size_t n = static_cast<size_t>(cap);
  if (!grow_array(&m->offsets, n + 1) || !grow_array(&m->data, n) ||
      !grow_array(&m->serials, n) || !grow_array(&m->first, n) || !grow_array(&m->last, n) ||
      !grow_array(&vf->link_infos, n) || !grow_array(&vf->link_comments, n))
    return false;
  m->capacity = cap;
  return true;
}

// Every link of a seekable chain keeps its setup loaded, and a setup header
// of a few hundred bytes may describe a megabyte of codebook lengths and
// settings. Beyond this allowance the links after the first together may
// hold only so much per byte of the source they were read from; the first
// is held as that of a single-link source would be.
constexpr uint64_t kHeldSetupAllowance = uint64_t{64} << 20;
constexpr uint64_t kHeldSetupPerByte = 128;

// Whether the source holds data at `at`: 1 with *got bytes read there; 0
// when a read there gives nothing or the source cannot be placed there; or
// ERR_READ.
int data_at(ov_file *vf, int64_t at, int64_t *got) {
  char buffer[kReadUnit];
  if (vf->callbacks.seek(vf->data_source, at, SEEK_SET) < 0) return 0;
  errno = 0;
  const size_t n = vf->callbacks.read(buffer, 1, kReadUnit, vf->data_source);
  if (n > static_cast<size_t>(kReadUnit)) return ERR_READ;  // callback broke its contract
  if (n == 0) return errno ? ERR_READ : 0;
  *got = static_cast<int64_t>(n);
  return 1;
}

// The end of the source as its reads find it, given what `tell` said and an
// offset up to which data was read. Past the real end every search window
// would hold nothing, and a backward search from a lying tell would walk
// through them all; bisection finds the end in a few dozen reads. The
// source is left at the end found.
int64_t find_end(ov_file *vf, int64_t known, int64_t told) {
  if (told <= known) return told;
  int64_t got = 0;
  int found = data_at(vf, told - 1, &got);
  if (found != 0) return found < 0 ? found : told;
  int64_t low = known, high = told - 1;  // the end lies in [low, high]
  while (low < high) {
    int64_t probe = low + (high - low) / 2;
    found = data_at(vf, probe, &got);
    if (found < 0) return found;
    if (found) low = probe + got < high ? probe + got : high;
    else high = probe;
  }
  if (vf->callbacks.seek(vf->data_source, low, SEEK_SET) < 0) return ERR_READ;
  return low;
}

// Maps every link by bisection over byte offsets: link m ends where the first
// page whose serial is outside m's list begins. Works link by link rather
// than recursively, so a chain of any length needs no stack. `e` is the
// start of the last page of the source and `ee` its end; es/eg its serial
// and granule.
int map_links(ov_file *vf, LinkMap *m, int64_t searched, int64_t e, int64_t ee, int64_t eg, int es,
              const long *list, int count, long **owned) {
  ogg_page og;
  int link = 0;
  uint64_t held = 0;  // priced setups of the links after the first
  for (;;) {
    int t = static_cast<int>(m->serials[link]);
    if (_lookup_serialno(es, list, count)) {
      // Last link: step back to the last page of its Vorbis stream. Repeated
      // serial searches from each page found would end on the same page.
      if (es != t) {
        int64_t position = _get_prev_page_of_serial(vf, e, t, &eg);
        if (position < 0) return static_cast<int>(position);
      }
      m->offsets[link + 1] = ee;  // the last link's bytes end with its last page
      m->last[link] = eg < 0 ? 0 : eg;
      vf->link_count = link + 1;
      return 0;
    }

    int64_t lower = searched, upper = e, next = e;
    while (lower < upper) {
      int64_t probe = upper - lower < kChunk ? lower : lower + (upper - lower) / 2;
      int ret = _seek_helper(vf, probe);
      if (ret) return ret;
      int64_t at = _get_next_page(vf, &og, -1);
      if (at == ERR_READ || at == ERR_FAULT) return static_cast<int>(at);
      if (at < 0 || !_lookup_page_serialno(&og, list, count)) {
        upper = probe;
        if (at >= 0) next = at;
      } else {
        lower = vf->offset;
      }
    }

    // End granule of this link: that of its Vorbis stream's last page.
    int64_t end_granule = -1;
    int64_t position = _get_prev_page_of_serial(vf, next, t, &end_granule);
    if (position < 0) return static_cast<int>(position);
    m->last[link] = end_granule;

    // Headers of the next link.
    if (!reserve_links(vf, m, link + 2)) return ERR_FAULT;
    int ret = _seek_helper(vf, next);
    if (ret) return ret;
    long *next_list = nullptr;
    int next_count = 0;
    uint64_t cost = 0;
    ret = _fetch_headers(vf, vf->link_infos + link + 1, vf->link_comments + link + 1,
                         &next_list, &next_count, nullptr, &cost);
    if (ret) {
      release_list(&next_list, &next_count);
      if (ret == ERR_READ || ret == ERR_FAULT) return ret;
      // No readable link follows (a chain cut inside the next link's headers,
      // or pages of no announced stream): the chain ends here, as it does for
      // a stream source, instead of the whole source being refused.
      m->offsets[link + 1] = next;
      vf->link_count = link + 1;
      return 0;
    }
    held += cost;
    if (held > kHeldSetupAllowance + kHeldSetupPerByte * static_cast<uint64_t>(vf->offset)) {
      // More setup than the source pays for: the chain ends before this link.
      release_list(&next_list, &next_count);
      vorbis_comment_clear(vf->link_comments + link + 1);
      vorbis_info_clear(vf->link_infos + link + 1);
      m->offsets[link + 1] = next;
      vf->link_count = link + 1;
      return 0;
    }
    vf->link_count = link + 2;  // its records are live from here on
    m->offsets[link + 1] = next;
    m->serials[link + 1] = vf->stream.serial;
    m->data[link + 1] = vf->offset;
    int64_t bos_at;
    m->first[link + 1] = _initial_pcmoffset(vf, vf->link_infos + link + 1, &bos_at);
    if (m->first[link + 1] < 0) return static_cast<int>(m->first[link + 1]);
    // A link with no granule at all ends at the next one's first page; the
    // search must not start past it.
    searched = bos_at >= 0 ? bos_at : vf->offset;
    if (searched < m->data[link + 1]) searched = m->data[link + 1];

    std::free(*owned);
    *owned = next_list;
    list = next_list;
    count = next_count;
    ++link;
  }
}

}  // namespace

int _open_seekable2(ov_file *vf) {
  int64_t data_offset = vf->data_offsets[0];
  int64_t end_granule = -1;
  int t = static_cast<int>(vf->current_serial);
  int end_serial = t;
  int64_t bos_at;
  int64_t first_offset = _initial_pcmoffset(vf, vf->link_infos, &bos_at);
  if (first_offset < 0) return static_cast<int>(first_offset);

  vf->end = -1;
  if (vf->callbacks.seek && vf->callbacks.tell &&
      vf->callbacks.seek(vf->data_source, 0, SEEK_END) >= 0)
    vf->end = vf->callbacks.tell(vf->data_source);
  if (vf->end < 0) {
    vf->end = -1;
    return ERR_INVALID;
  }
  vf->end = find_end(vf, vf->offset, vf->end);
  if (vf->end < 0) return static_cast<int>(vf->end);
  vf->offset = vf->end;
  ogg_sync_reset(&vf->sync);  // what is captured no longer lies at `offset`

  long *list0 = vf->link_serials + 2;
  int count0 = static_cast<int>(vf->link_serials[1]);
  int64_t e_end = -1;
  int64_t e = _get_prev_page_serial(vf, vf->end, list0, count0, &end_serial, &end_granule, &e_end);
  if (e < 0) return static_cast<int>(e);

  LinkMap map;
  if (!reserve_links(vf, &map, 1)) {
    free_map(&map);
    return ERR_FAULT;
  }
  map.offsets[0] = 0;
  map.data[0] = data_offset;
  map.serials[0] = t;
  map.first[0] = first_offset;
  map.last[0] = 0;
  long *owned = nullptr;  // serial list of the link being mapped, past the first
  int ret = map_links(vf, &map, data_offset, e, e_end, end_granule, end_serial, list0, count0, &owned);
  std::free(owned);
  if (ret < 0) {
    free_map(&map);
    return ret == ERR_FAULT ? ERR_FAULT : ERR_READ;
  }

  // Past the 2 entries per link the table keeps the running sum of the
  // lengths (links + 1 entries), so that placing a granule position costs
  // the same in a long chain as in a single link.
  int links = vf->link_count;
  int64_t *pcm = static_cast<int64_t *>(std::malloc(sizeof(int64_t) * (3 * static_cast<size_t>(links) + 1)));
  if (!pcm) {
    free_map(&map);
    return ERR_FAULT;
  }
  int64_t total = 0;
  for (int i = 0; i < links; ++i) {
    pcm[2 * i] = map.first[i];
    int64_t length = sub_sat(map.last[i], map.first[i]);
    if (length < 0) length = 0;
    if (length > INT64_MAX - total) length = INT64_MAX - total;  // the sum stays representable
    pcm[2 * i + 1] = length;
    pcm[2 * links + i] = total;
    total += length;
  }
  pcm[3 * links] = total;
  std::free(vf->link_offsets);
  std::free(vf->data_offsets);
  std::free(vf->link_serials);
  std::free(vf->pcm_lengths);
  vf->link_offsets = map.offsets;
  vf->data_offsets = map.data;
  vf->link_serials = map.serials;
  vf->pcm_lengths = pcm;
  std::free(map.first);
  std::free(map.last);

  return ov_raw_seek(vf, data_offset);
}

}  // namespace quillet
