/* A plain C99 application of the public API. It is built inside the tree
 * (with every public header compiled as C) and against an installed tree. */
#include <stdio.h>
#include <string.h>

#ifdef HAVE_FRAMEL_H
#include <framel/framel.h>
#endif
#ifdef HAVE_SARNIC_H
#include <sarnic/sarnic.h>
#endif
#ifdef HAVE_SARNIC_ENCODE_H
#include <sarnic/sarnic_encode.h>
#endif
#ifdef HAVE_QUILLET_H
#include <quillet/quillet.h>
#endif

/* Runs a short exercise of each library the build enables and turns the outcome into the exit
   status. main calls the use_ functions that were compiled in, and they report to check, which
   counts into failures instead of stopping, so later checks still run. The HAVE_ macros decide
   which headers are included, and a use_ function also needs its USE_ macro. */
static int failures;

static void check(int ok, const char *what)
{
  if (!ok) {
    fprintf(stderr, "consumer: %s failed\n", what);
    failures++;
  }
}

#if defined(HAVE_FRAMEL_H) && defined(USE_FRAMEL)
static void use_framel(void)
{
  oggpack_buffer w, r;
  unsigned char *bytes;

  oggpack_writeinit(&w);
  oggpack_write(&w, 0x5a5UL, 11);
  check(oggpack_bytes(&w) == 2, "oggpack_bytes");
  bytes = (unsigned char *)oggpack_get_buffer(&w);
  /* Bits are packed from the low end: the low 8 bits of 0x5a5 fill byte 0 as 0xa5, and the
     remaining 3 bits give 0x05. */
  check(bytes != NULL && bytes[0] == 0xa5 && bytes[1] == 0x05, "oggpack_write");
  if (bytes != NULL) {
    oggpack_readinit(&r, bytes, 2);
    check(oggpack_read(&r, 11) == 0x5a5, "oggpack_read");
  }
  /* Comes after the read, because r was set up on memory that w owns. */
  oggpack_writeclear(&w);
}
#endif

#if defined(HAVE_SARNIC_H) && defined(USE_SARNIC)
static void use_sarnic(void)
{
  const char *version = vorbis_version_string();
  check(version != NULL && strlen(version) > 0, "vorbis_version_string");
}
#endif

#if defined(HAVE_QUILLET_H) && defined(USE_QUILLET)
static void use_quillet(const char *path)
{
  ov_file vf;
  vorbis_info *vi;

  /* Without an argument there is no file to open, and the skip is not a failure. */
  if (path == NULL)
    return;
  if (ov_fopen(path, &vf) != 0) {
    check(0, "ov_fopen");
    return;
  }
  vi = ov_info(&vf, -1);
  check(vi != NULL && vi->channels > 0 && vi->rate > 0, "ov_info");
  check(ov_pcm_total(&vf, -1) > 0, "ov_pcm_total");
  check(ov_clear(&vf) == 0, "ov_clear");
}
#endif

int main(int argc, char **argv)
{
  const char *path = argc > 1 ? argv[1] : NULL;
  (void)path;
#if defined(HAVE_FRAMEL_H) && defined(USE_FRAMEL)
  use_framel();
#endif
#if defined(HAVE_SARNIC_H) && defined(USE_SARNIC)
  use_sarnic();
#endif
#if defined(HAVE_QUILLET_H) && defined(USE_QUILLET)
  use_quillet(path);
#endif
  if (failures == 0)
    printf("consumer: ok\n");
  return failures == 0 ? 0 : 1;
}
