// `sarnic info` on arbitrary bytes: the scan that maps streams, links and
// damage, checked for a self-consistent report, then the whole subcommand
// (text and JSON) on the same bytes through a memory file. Needs the CLI's
// sources other than its main().
#ifndef FUZZ_INFO_HARNESS_H
#define FUZZ_INFO_HARNESS_H

#include <sys/mman.h>
#include <unistd.h>

#include "cli/commands.h"
#include "cli/ogg_scan.h"
#include "harness_util.h"

namespace fuzzing {

inline void check_report(Verdict &v, const cli::FileReport &r, size_t size) {
  const int64_t n = static_cast<int64_t>(size);
  v.check(r.size == n, "report size differs from the input");
  v.check(r.streams.size() <= cli::FileReport::kMaxStreams, "stream list over its cap");
  v.check(r.problems.size() <= cli::FileReport::kMaxProblems, "problem list over its cap");
  v.check(r.non_ogg.size() <= cli::FileReport::kMaxByteRuns, "byte run list over its cap");
  v.check(r.good_pages * 27 <= size, "more pages than the input can hold");
  v.check(r.problems.size() + r.problems_omitted == r.problem_total(), "problem counts disagree");
  int64_t last = 0;
  for (const cli::Problem &p : r.problems) {
    v.check(p.offset >= 0 && p.offset <= n, "problem offset outside the input");
    v.check(p.offset >= last, "problems not sorted by offset");
    v.check(p.length <= n, "problem longer than the input");
    last = p.offset;
  }
  int64_t run_end = 0;
  for (const cli::ByteRun &b : r.non_ogg) {
    v.check(b.offset >= run_end && b.length > 0 && b.offset + b.length <= n,
            "non-Ogg byte runs overlap or leave the input");
    run_end = b.offset + b.length;
  }
  for (const cli::StreamReport &s : r.streams) {
    v.check(s.pages >= 1, "stream without pages");
    v.check(s.first_page_offset >= 0 && s.first_page_offset <= s.last_page_offset && s.last_page_offset < n,
            "stream page offsets outside the input");
    v.check(s.link >= 0 && s.link < std::max(r.links, 1), "stream in a link that does not exist");
    if (s.has_comments) {
      v.check(s.comments.comments.size() <= cli::CommentList::kMaxComments, "comment list over its cap");
      v.check(s.comments.vendor.size() <= cli::CommentList::kMaxTextBytes, "vendor text over its cap");
    }
  }
}

// Runs the subcommand on a memory file named through /proc; its output goes
// wherever stdout points (the fuzzer sends it to /dev/null).
inline int run_info_command(const uint8_t *data, size_t size, bool json) {
  int fd = memfd_create("info-input", 0);
  if (fd < 0) return -1;
  for (size_t done = 0; done < size;) {
    ssize_t w = write(fd, data + done, size - done);
    if (w <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(w);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::string args[] = {"info", "--json", path};
  char *argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
  if (!json) argv[1] = argv[2], argv[2] = nullptr;
  int status = cli::info_main(json ? 3 : 2, argv);
  close(fd);
  return status;
}

inline const char *run_info(const uint8_t *data, size_t size) {
  Verdict v;
  Bytes copy(data, data + size);
  copy.push_back(0);  // fmemopen refuses a zero-sized buffer
  std::FILE *f = fmemopen(copy.data(), size ? size : 1, "rb");
  if (!v.check(f != nullptr, "memory file refused")) return v.failure;
  if (size == 0) std::fgetc(f);  // empty input: start at the end
  cli::FileReport report;
  std::string error;
  bool read = cli::scan_ogg(f, &report, &error);
  std::fclose(f);
  if (v.check(read, "scan failed on memory input")) check_report(v, report, size);
  for (bool json : {false, true}) {
    int status = run_info_command(data, size, json);
    v.check(status == cli::kExitClean || status == cli::kExitProblems || status == cli::kExitUnreadable,
            "info exit status out of range");
  }
  return v.failure;
}

}  // namespace fuzzing

#endif  // FUZZ_INFO_HARNESS_H
