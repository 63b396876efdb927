// Editing Ogg pages in place for the tests.
#ifndef TESTS_SUPPORT_PAGES_H
#define TESTS_SUPPORT_PAGES_H

#include <cstddef>

#include "framel/framel.h"

namespace test_support {

// Recomputes the checksum of a whole page (header, lacing and body, `size`
// bytes) after its bytes were edited on purpose.
inline void reseal_page(unsigned char *page, size_t size) {
  const long header = 27 + page[26];
  ogg_page og{page, header, page + header, static_cast<long>(size) - header};
  ogg_page_checksum_set(&og);
}

}  // namespace test_support

#endif
