/* The peer codec of the quality benchmark: MP3 through Debian's libmp3lame
 * (encoder) and libmpg123 (decoder), since the distribution's MP3 command-line
 * tools pull in media libraries the project keeps out. Built on demand by
 * bench/quality/quality.py, never by CMake or CI.
 *
 *   mp3_peer encode KBPS IN.wav OUT.mp3   average bitrate KBPS, best search
 *   mp3_peer decode IN.mp3 OUT.wav        16-bit PCM, encoder delay removed
 *
 * IN.wav: 16- or 24-bit integer PCM, mono or stereo. */
#include <lame/lame.h>
#include <mpg123.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Converts in either direction between WAV and MP3, one file per run. Encoding loads the whole
   input as separate channel arrays, feeds LAME in slices, flushes it, then rewrites the start of
   the file with the finished tag frame. Decoding streams 16-bit samples out behind a blank header
   and fills that header in once the data length is known. Both directions seek back to the start,
   so the output must be a seekable file. Errors print a message and return 1, which main passes on
   as the exit status. */
static int fail(const char *what) {
    fprintf(stderr, "mp3_peer: %s\n", what);
    return 1;
}

static uint32_t le32(const unsigned char *p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static unsigned le16(const unsigned char *p) { return p[0] | (unsigned)p[1] << 8; }

/* Whole-file WAV read; samples become full-range 32-bit ints, channel-separate. */
typedef struct {
    int rate, channels;
    long frames;
    /* Both arrays are allocated even for mono, but then only ch[0] is filled. */
    int *ch[2];
} pcm;

/* Returns 0 on success. Every failure has already printed its message, so the caller only passes
   the status on. */
static int read_wav(const char *path, pcm *out) {
    FILE *f = fopen(path, "rb");
    if (!f) return fail("cannot open the input");
    unsigned char hdr[12], ck[8], fmt[40];
    int bits = 0, have_fmt = 0;
    if (fread(hdr, 1, 12, f) != 12 || memcmp(hdr, "RIFF", 4) || memcmp(hdr + 8, "WAVE", 4)) {
        fclose(f);
        return fail("not a RIFF/WAVE file");
    }
    while (fread(ck, 1, 8, f) == 8) {
        uint32_t size = le32(ck + 4);
        if (!memcmp(ck, "fmt ", 4)) {
            if (size < 16 || size > sizeof fmt || fread(fmt, 1, size, f) != size) break;
            unsigned tag = le16(fmt);
            out->channels = (int)le16(fmt + 2);
            out->rate = (int)le32(fmt + 4);
            bits = (int)le16(fmt + 14);
            /* In the extensible layout the real format tag opens the sub-format field at offset
               24, hence the need for at least 26 bytes. */
            if (tag == 0xfffe && size >= 26) tag = le16(fmt + 24);
            if (tag != 1 || (bits != 16 && bits != 24) || out->channels < 1 || out->channels > 2) {
                fclose(f);
                return fail("only 16/24-bit integer PCM, mono or stereo");
            }
            /* Until this is set a data chunk is skipped like an unknown one, because its frame
               size would still be 0 and the division below would fail. */
            have_fmt = 1;
            if (size & 1) fseek(f, 1, SEEK_CUR);
        } else if (!memcmp(ck, "data", 4) && have_fmt) {
            int bytes = bits / 8, block = bytes * out->channels;
            /* Counts whole frames only: 1000 bytes of 24-bit stereo at 6 bytes a frame give 166,
               and the last 4 bytes are ignored. */
            out->frames = (long)(size / (uint32_t)block);
            /* The extra byte avoids a zero-size request, which may return NULL and look like
               exhausted memory when the chunk is empty. */
            unsigned char *raw = malloc((size_t)out->frames * (size_t)block + 1);
            for (int c = 0; c < 2; c++) out->ch[c] = malloc(sizeof(int) * (size_t)(out->frames + 1));
            if (!raw || !out->ch[0] || !out->ch[1]) {
                fclose(f);
                return fail("out of memory");
            }
            /* Recounts from what was really read, so a truncated file gives fewer frames and no
               uninitialised samples. */
            out->frames = (long)(fread(raw, 1, (size_t)out->frames * (size_t)block, f) / (size_t)block);
            for (long i = 0; i < out->frames; i++)
                for (int c = 0; c < out->channels; c++) {
                    const unsigned char *p = raw + i * block + c * bytes;
                    /* Shifting the sample to the top of the word sets the sign and gives the full
                       int range LAME expects here. 16-bit -1 (ff ff) becomes 0xffff0000, or
                       -65536. */
                    uint32_t v = bytes == 2 ? (uint32_t)p[0] << 16 | (uint32_t)p[1] << 24
                                            : (uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 |
                                                  (uint32_t)p[2] << 24;
                    out->ch[c][i] = (int)v;
                }
            free(raw);
            fclose(f);
            return 0;
        } else {
            fseek(f, (long)size + (size & 1), SEEK_CUR);
        }
    }
    fclose(f);
    return fail("no fmt or data chunk");
}

static int encode(int kbps, const char *in, const char *outpath) {
    pcm p = {0};
    if (read_wav(in, &p)) return 1;
    lame_t gf = lame_init();
    if (!gf) return fail("encoder set-up failed");
    lame_set_num_channels(gf, p.channels);
    lame_set_in_samplerate(gf, p.rate);
    lame_set_mode(gf, p.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(gf, vbr_abr);
    lame_set_VBR_mean_bitrate_kbps(gf, kbps);
    lame_set_quality(gf, 2); /* the slow, careful search: the peer at its best */
    lame_set_bWriteVbrTag(gf, 1); /* the tag frame tells the decoder the delay */
    /* Applies the settings made above, so they must all come before this call. */
    if (lame_init_params(gf) < 0) return fail("encoder refused the settings");
    FILE *o = fopen(outpath, "wb");
    if (!o) return fail("cannot create the output");
    const long step = 4096;
    /* LAME's documented worst case for one call, 1.25 times the samples plus 7200: 12320 bytes for
       4096 samples. */
    size_t cap = (size_t)(1.25 * step + 7200);
    unsigned char *buf = malloc(cap);
    if (!buf) return fail("out of memory");
    for (long i = 0; i < p.frames; i += step) {
        int n = (int)(p.frames - i < step ? p.frames - i : step);
        /* Mono passes the same channel twice. A result of 0 is normal while LAME is still
           gathering samples; only negative values are errors. */
        int got = lame_encode_buffer_int(gf, p.ch[0] + i, p.channels == 2 ? p.ch[1] + i : p.ch[0] + i,
                                         n, buf, (int)cap);
        if (got < 0 || fwrite(buf, 1, (size_t)got, o) != (size_t)got) return fail("encoding failed");
    }
    /* Pushes out the frames LAME still holds; without it the end of the audio would be missing. */
    int got = lame_encode_flush(gf, buf, (int)cap);
    if (got < 0 || fwrite(buf, 1, (size_t)got, o) != (size_t)got) return fail("encoding failed");
    /* The tag is complete only after the flush. It replaces the placeholder frame LAME emitted
       first, and a result above cap means the buffer was too small to hold it. */
    size_t tag = lame_get_lametag_frame(gf, buf, cap);
    if (tag > 0 && tag <= cap) {
        fseek(o, 0, SEEK_SET);
        fwrite(buf, 1, tag, o);
    }
    if (fclose(o)) return fail("writing the output failed");
    lame_close(gf);
    return 0;
}

static void put32(unsigned char *p, uint32_t v) {
    /* Stores the low byte first, as WAV requires: 16 becomes 10 00 00 00 in hex. */
    for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

static int decode(const char *in, const char *outpath) {
    int err = 0;
    mpg123_handle *mh = mpg123_new(NULL, &err);
    if (!mh) return fail("decoder set-up failed");
    /* Gapless mode uses the delay and padding recorded in the tag frame to trim the output back to
       the original samples. */
    mpg123_param(mh, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    /* Clears the default formats so that only the 16-bit ones enabled below remain, matching the
       sample width fixed in the header. */
    mpg123_format_none(mh);
    const long *rates;
    size_t nrates;
    mpg123_rates(&rates, &nrates);
    for (size_t i = 0; i < nrates; i++)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(mh, in) != MPG123_OK) return fail("cannot open the MP3 input");
    long rate;
    int channels, enc;
    if (mpg123_getformat(mh, &rate, &channels, &enc) != MPG123_OK) return fail("no MP3 frames");
    FILE *o = fopen(outpath, "wb");
    if (!o) return fail("cannot create the output");
    unsigned char hdr[44] = {0};
    /* Reserves the header's 44 bytes so that samples can be streamed straight after it. */
    fwrite(hdr, 1, sizeof hdr, o);
    unsigned char buf[65536];
    uint32_t data = 0;
    for (;;) {
        size_t done = 0;
        int r = mpg123_read(mh, buf, sizeof buf, &done);
        /* A read can deliver bytes along with a status other than OK, so they are saved before the
           status is examined. */
        if (done && fwrite(buf, 1, done, o) != done) return fail("writing the output failed");
        data += (uint32_t)done;
        if (r == MPG123_DONE) break;
        if (r == MPG123_NEW_FORMAT) {
            long r2;
            int c2, e2;
            mpg123_getformat(mh, &r2, &c2, &e2);
            /* One WAV header describes one format, so a real change ends the run, while a notice
               repeating the same rate and channels is harmless. */
            if (r2 != rate || c2 != channels) return fail("format change inside the stream");
            continue;
        }
        if (r != MPG123_OK) return fail(mpg123_strerror(mh));
    }
    memcpy(hdr, "RIFF", 4);
    /* The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the data, so 1000 bytes of
       samples give 1036. */
    put32(hdr + 4, 36 + data);
    memcpy(hdr + 8, "WAVEfmt ", 8);
    put32(hdr + 16, 16);
    /* The header started as zeros, so setting the low byte is enough for these small 16-bit
       fields. Tag 1 is integer PCM. */
    hdr[20] = 1;
    hdr[22] = (unsigned char)channels;
    put32(hdr + 24, (uint32_t)rate);
    /* Bytes per second: 44100 Hz stereo gives 44100 * 2 * 2 = 176400. */
    put32(hdr + 28, (uint32_t)(rate * channels * 2));
    hdr[32] = (unsigned char)(channels * 2);
    hdr[34] = 16;
    memcpy(hdr + 36, "data", 4);
    put32(hdr + 40, data);
    fseek(o, 0, SEEK_SET);
    fwrite(hdr, 1, sizeof hdr, o);
    if (fclose(o)) return fail("writing the output failed");
    mpg123_close(mh);
    mpg123_delete(mh);
    return 0;
}

int main(int argc, char **argv) {
    /* Bad usage exits with 2, which sets it apart from a failed conversion at 1. */
    if (argc == 5 && !strcmp(argv[1], "encode")) return encode(atoi(argv[2]), argv[3], argv[4]);
    if (argc == 4 && !strcmp(argv[1], "decode")) return decode(argv[2], argv[3]);
    fprintf(stderr, "usage: mp3_peer encode KBPS IN.wav OUT.mp3 | mp3_peer decode IN.mp3 OUT.wav\n");
    return 2;
}
