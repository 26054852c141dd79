// The output mended on its way out, where libvips' savers fall short of
// their formats: each mend a walk of the bytes as they come.
#include "write/mend.hpp"
#include "read/check.hpp"
#include "read/formats.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib.h>
#include <unistd.h>

namespace {

// Repairs encoded pictures on their way from saver to output. start_mender picks the mends, mend
// takes the bytes in order and in pieces of any size, mend_end sends what is still held, and
// end_mender frees the held block. PNG bytes are mended as they pass, a JPEG is held up to the end
// of its header segments, and the mends that need the whole file hold all of it until mend_end.
// Apart from these, add_tiff_tags edits a finished TIFF, in a file or in memory, by appending to
// it. This function reads a 32-bit number, high byte first.
uint32_t big(const unsigned char *b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void put_big(unsigned char *b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++)
        b[i] = (unsigned char)(v >> (8 * (bytes - 1 - i)));
}

// Appends count bytes to the held block.
bool hold(mender *m, const unsigned char *bytes, size_t count) {
    if (m->held_used + count > m->held_room) {
        // Room doubles from 65536, so many small pieces cost few copies: 100000 bytes get 131072.
        // If realloc fails, the old block stays in m->held for end_mender to free.
        size_t room = m->held_room ? m->held_room : 65536;
        while (room < m->held_used + count)
            room *= 2;
        unsigned char *more = static_cast<unsigned char *>(std::realloc(m->held, room));
        if (!more) return false;
        m->held = more;
        m->held_room = room;
    }
    std::memcpy(m->held + m->held_used, bytes, count);
    m->held_used += count;
    return true;
}

// A PNG's chunks as they come: every eXIf after the first dropped (libvips
// writes the same one before IDAT and after it).
bool mend_png(mender *m, const unsigned char *bytes, size_t count, mended_bytes out, void *to) {
    while (count > 0) {
        size_t n;
        // Three states carried in m from call to call: inside the signature, inside a chunk's
        // data, or gathering the next chunk's head. A piece may end anywhere, even within a head.
        if (m->skip_signature) {
            n = count < m->skip_signature ? count : size_t(m->skip_signature);
            if (!out(to, bytes, n)) return false;
            m->skip_signature -= n;
        } else if (m->left) {
            n = count < m->left ? count : size_t(m->left);
            if (!m->dropping && !out(to, bytes, n)) return false;
            m->left -= n;
        } else {
            // The 8 bytes of length and type are gathered before any goes out, because the type,
            // in the last 4, decides whether the chunk is dropped.
            n = 8 - m->head_used < count ? 8 - m->head_used : count;
            std::memcpy(m->head + m->head_used, bytes, n);
            m->head_used += n;
            if (m->head_used == 8) {
                m->head_used = 0;
                // Added in 64 bits, as a length near the top of 32 bits would wrap.
                m->left = uint64_t(big(m->head)) + 4; // its data and CRC
                const bool exif = std::memcmp(m->head + 4, "eXIf", 4) == 0;
                // Decided before exif_kept is updated; the other way round the first eXIf would
                // drop itself.
                m->dropping = exif && m->exif_kept;
                m->exif_kept = m->exif_kept || exif;
                if (!m->dropping && !out(to, m->head, 8)) return false;
            }
        }
        bytes += n;
        count -= n;
    }
    return true;
}

// A WebP whole: its EXIF chunk begun with its TIFF header (libvips keeps a
// JPEG's "Exif\0\0" before it), the chunk's and the file's sizes with it.
void mend_webp(unsigned char *bytes, size_t *length) {
    if (*length < 12 || std::memcmp(bytes, "RIFF", 4) != 0) return;
    for (size_t at = 12; at + 8 <= *length;) {
        const uint32_t size = uint32_t(bytes[at + 4]) | uint32_t(bytes[at + 5]) << 8 |
                              uint32_t(bytes[at + 6]) << 16 | uint32_t(bytes[at + 7]) << 24;
        // Chunks are padded to an even length with a byte their size field leaves out: a size of
        // 107 takes 108 bytes.
        const size_t padded = size_t(size) + (size & 1);
        // A chunk that claims more than is left ends the walk with the file unchanged. The
        // subtraction cannot wrap, since the loop has made sure of 8 bytes after at.
        if (padded > *length - at - 8) return;
        if (std::memcmp(bytes + at, "EXIF", 4) == 0 && size >= 6 &&
            std::memcmp(bytes + at + 8, "Exif\0\0", 6) == 0) {
            // Dropping 6 bytes keeps the size odd or even, so the file shrinks by exactly 6: size
            // 107 becomes 101, padded 108 becomes 102.
            const uint32_t now = size - 6;
            const size_t now_padded = size_t(now) + (now & 1);
            // Taken from the old size, before anything moves: the rest of the file is still found
            // there.
            const size_t after = at + 8 + padded;
            std::memmove(bytes + at + 8, bytes + at + 14, now);
            if (now & 1) bytes[at + 8 + now] = 0;
            std::memmove(bytes + at + 8 + now_padded, bytes + after, *length - after);
            *length -= padded - now_padded;
            // Both sizes are stored low byte first. The RIFF size leaves out its own 8 bytes of
            // header: a file of 1000 bytes is now 994 and says 986.
            for (int i = 0; i < 4; i++) {
                bytes[at + 4 + i] = (unsigned char)(now >> (8 * i));
                bytes[4 + i] = (unsigned char)(uint32_t(*length - 8) >> (8 * i));
            }
            return;
        }
        at += 8 + padded;
    }
}

const char standard_xmp[] = "http://ns.adobe.com/xap/1.0/";       // and a NUL
const char extended_xmp[] = "http://ns.adobe.com/xmp/extension/"; // and a NUL

// One APP1 segment of a header (its NUL too) and body.
bool app1(const char *header, const unsigned char *body, size_t length, mended_bytes out,
          void *to) {
    const size_t header_length = std::strlen(header) + 1;
    unsigned char head[4] = {0xff, 0xe1, 0, 0};
    // The length counts its own two bytes but not the marker. It has 16 bits, so callers must keep
    // header and body within 65533 bytes together.
    put_big(head + 2, uint32_t(2 + header_length + length), 2);
    return out(to, head, 4) &&
           out(to, reinterpret_cast<const unsigned char *>(header), header_length) &&
           out(to, body, length);
}

// The XMP packet in APP1 segments of its own: in one where it fits, else as
// Extended XMP, a packet that points to it and the whole in pieces.
bool write_xmp(const mender *m, mended_bytes out, void *to) {
    // The header takes 29 bytes with its NUL, which leaves 65504 for the packet: 2 + 29 + 65504 is
    // 65535, the most the length field can hold.
    const size_t room = 65533 - sizeof standard_xmp;
    if (m->xmp_length <= room) return app1(standard_xmp, m->xmp, m->xmp_length, out, to);
    // The digest of the whole packet, as 32 upper-case hex digits, is the name by which the
    // pointer packet and the pieces are matched.
    gchar *md5 = g_compute_checksum_for_data(G_CHECKSUM_MD5, m->xmp, m->xmp_length);
    if (!md5) return false;
    char guid[33];
    for (int i = 0; i < 32; i++)
        guid[i] = g_ascii_toupper(md5[i]);
    guid[32] = '\0';
    g_free(md5);
    char pointer[600];
    std::snprintf(pointer, sizeof pointer,
                  "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                  "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                  "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                  "rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
                  "xmpNote:HasExtendedXMP=\"%s\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>",
                  guid);
    if (!app1(standard_xmp, reinterpret_cast<const unsigned char *>(pointer), std::strlen(pointer),
              out, to))
        return false;
    // With 2 bytes of length, 35 of header and 40 of piece data, a full segment comes to 65477,
    // below the limit. A packet of 150000 bytes goes out in pieces at 0, 65400 and 130800, the
    // last of 19200 bytes.
    const size_t piece = 65400; // as Adobe writes them
    for (size_t at = 0; at < m->xmp_length; at += piece) {
        const size_t n = m->xmp_length - at < piece ? m->xmp_length - at : piece;
        // A piece begins with the 32 digits, the length of the whole packet and this piece's
        // offset in it, both high byte first; a reader needs them to put the packet together.
        unsigned char *body = static_cast<unsigned char *>(std::malloc(32 + 8 + n));
        if (!body) return false;
        std::memcpy(body, guid, 32);
        put_big(body + 32, uint32_t(m->xmp_length), 4);
        put_big(body + 36, uint32_t(at), 4);
        std::memcpy(body + 40, m->xmp + at, n);
        const bool ok = app1(extended_xmp, body, 40 + n, out, to);
        std::free(body);
        if (!ok) return false;
    }
    return true;
}

// A JPEG's start, held until the first segment that is no APPn or COM: the
// XMP goes in there.
bool mend_jpeg(mender *m, const unsigned char *bytes, size_t count, mended_bytes out, void *to) {
    if (m->header_done) return out(to, bytes, count);
    if (!hold(m, bytes, count)) return false;
    // The walk starts over at each call. If a segment's end has not come yet, at lands beyond
    // held_used, the loop stops and the bytes wait for the next piece.
    size_t at = 2; // after SOI
    while (at + 4 <= m->held_used) {
        const unsigned char marker = m->held[at + 1];
        const bool header = (marker >= 0xe0 && marker <= 0xef) || marker == 0xfe;
        if (m->held[at] != 0xff || !header) {
            m->header_done = true;
            if (!out(to, m->held, at) || !write_xmp(m, out, to) ||
                !out(to, m->held + at, m->held_used - at))
                return false;
            // Emptied so that mend_end does not send the header a second time.
            m->held_used = 0;
            return true;
        }
        // The length leaves out the two marker bytes: a segment that says 16 moves at on by 18.
        at += 2 + (size_t(m->held[at + 2]) << 8 | m->held[at + 3]);
    }
    return true;
}

} // namespace

void start_mender(mender *m, unsigned mends, const unsigned char *xmp, size_t xmp_length) {
    *m = {};
    m->mends = mends;
    m->skip_signature = 8;
    // Borrowed, not copied: the packet must stay in place until the JPEG's header has gone out.
    m->xmp = xmp;
    m->xmp_length = xmp_length;
    // Without a packet to insert the header counts as done from the start, so mend passes the
    // bytes straight on.
    m->header_done = !((mends & mends_large_xmp) && xmp);
    m->whole = (mends & (mends_exif_header | checks_items)) != 0;
}

// The first case that applies is the only one done. While whole is set nothing goes out before
// mend_end, so the entire output sits in memory.
bool mend(mender *m, const unsigned char *bytes, size_t count, mended_bytes out, void *to) {
    if (m->whole) return hold(m, bytes, count);
    if (m->mends & mends_exif_chunks) return mend_png(m, bytes, count, out, to);
    if (!m->header_done) return mend_jpeg(m, bytes, count, out, to);
    return out(to, bytes, count);
}

bool mend_end(mender *m, mended_bytes out, void *to) {
    if (m->whole) {
        if (m->mends & mends_exif_header) mend_webp(m->held, &m->held_used);
        if (m->mends & checks_items) {
            const byte_source bytes = bytes_in_memory(m->held, m->held_used, "output");
            check_reason why;
            // no_picture lets the caller tell an output that failed the check from a write that
            // failed, as both return false. Nothing has been sent at this point.
            m->no_picture = !check_heif(bytes, nullptr, &why);
            if (m->no_picture) return false;
        }
        const bool ok = out(to, m->held, m->held_used);
        m->held_used = 0;
        return ok;
    }
    if (!m->header_done && m->held_used) { // no scan came: as it was
        m->header_done = true;
        const bool ok = out(to, m->held, m->held_used);
        m->held_used = 0;
        return ok;
    }
    return true;
}

void end_mender(mender *m) {
    std::free(m->held);
    m->held = nullptr;
    m->held_used = m->held_room = 0;
}

namespace {

// Bytes of the TIFF being mended, by offset.
struct tiff_bytes {
    // At 0 or above the TIFF is this file and the two pointers below go unused; otherwise it is
    // the block in memory.
    int fd;
    // Points to the caller's own pointer, so that a block moved by realloc reaches the caller.
    unsigned char **bytes;
    size_t *length;
    bool big_endian;
};

bool read_tiff(const tiff_bytes &t, uint64_t at, void *out, size_t count) {
    if (t.fd >= 0) return pread(t.fd, out, count, off_t(at)) == ssize_t(count);
    // Written as a subtraction because at + count could wrap for an offset read from the file.
    if (at > *t.length || count > *t.length - at) return false;
    std::memcpy(out, *t.bytes + at, count);
    return true;
}

bool write_tiff(const tiff_bytes &t, uint64_t at, const void *in, size_t count) {
    if (t.fd >= 0) return pwrite(t.fd, in, count, off_t(at)) == ssize_t(count);
    if (at + count > *t.length) {
        unsigned char *more = static_cast<unsigned char *>(std::realloc(*t.bytes, at + count));
        if (!more) return false;
        // Zeroes the gap that aligning to a word leaves. A write that grows the block must start
        // at or beyond its old end, as the appended values and directory do; the only other write,
        // of the header's offset, lies inside.
        std::memset(more + *t.length, 0, at - *t.length);
        *t.bytes = more;
        *t.length = at + count;
    }
    std::memcpy(*t.bytes + at, in, count);
    return true;
}

uint64_t tiff_end(const tiff_bytes &t) {
    if (t.fd >= 0) {
        const off_t end = lseek(t.fd, 0, SEEK_END);
        return end < 0 ? 0 : uint64_t(end);
    }
    return *t.length;
}

// Reads 2 or 4 bytes in the file's byte order: 00 2a is 42 in an "MM" file, 2a 00 in an "II" one.
uint32_t number(const tiff_bytes &t, const unsigned char *b, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
        v |= uint32_t(b[t.big_endian ? bytes - 1 - i : i]) << (8 * i);
    return v;
}

void put(const tiff_bytes &t, unsigned char *b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++)
        b[t.big_endian ? bytes - 1 - i : i] = (unsigned char)(v >> (8 * i));
}

} // namespace

// Copies the first directory with the new entries to the end of the TIFF and points the header
// there. Nothing already in the file moves, so the offsets in the old entries stay right; the old
// directory remains as unused bytes. Tags the directory already holds keep their values.
bool add_tiff_tags(int fd, unsigned char **bytes, size_t *length, const unsigned *tags,
                   const char *const *values, int count) {
    unsigned char head[8];
    tiff_bytes t = {fd, bytes, length, false};
    if (!read_tiff(t, 0, head, 8)) return false;
    t.big_endian = head[0] == 'M';
    if (number(t, head + 2, 2) != 42) return true; // BigTIFF: left as it is
    const uint32_t directory = number(t, head + 4, 4);
    unsigned char count_bytes[2];
    if (!read_tiff(t, directory, count_bytes, 2)) return false;
    const uint32_t entries = number(t, count_bytes, 2);
    // An entry takes 12 bytes and the next directory's offset 4: 15 entries make 184, and two tags
    // to add bring the table to 208.
    const size_t old_size = 12 * size_t(entries) + 4;
    unsigned char *table = static_cast<unsigned char *>(std::malloc(old_size + 12 * size_t(count)));
    if (!table) return false;
    bool ok = read_tiff(t, uint64_t(directory) + 2, table, old_size);
    // Saved now, because the first entry added is written over it.
    const uint32_t next = ok ? number(t, table + 12 * entries, 4) : 0;
    uint32_t total = entries;
    uint64_t end = tiff_end(t);
    for (int k = 0; ok && k < count; k++) {
        if (!values[k] || !values[k][0]) continue;
        bool held = false;
        // Only the old entries are looked at, so tags must not list the same tag twice.
        for (uint32_t i = 0; i < entries; i++)
            held = held || number(t, table + 12 * i, 2) == tags[k];
        if (held) continue;
        const size_t size = std::strlen(values[k]) + 1; // the NUL that ends an ASCII value
        unsigned char *e = table + 12 * total++;
        put(t, e, tags[k], 2);
        // Type 2 is ASCII, whose count includes the closing NUL.
        put(t, e + 2, 2, 2);
        put(t, e + 4, uint32_t(size), 4);
        std::memset(e + 8, 0, 4);
        // A value of up to 4 bytes stands in the entry itself, where a longer one has its offset:
        // "abc" with its NUL just fits.
        if (size <= 4) {
            std::memcpy(e + 8, values[k], size);
        } else {
            // An end of 1001 becomes 1002, and after a value of 12 bytes the next starts at 1014.
            end += end & 1; // values start on a word
            put(t, e + 8, uint32_t(end), 4);
            ok = write_tiff(t, end, values[k], size);
            end += size;
        }
    }
    if (ok && total > entries) {
        // The entries in order of their tags, then the next directory's offset.
        for (uint32_t i = 1; i < total; i++)
            for (uint32_t j = i;
                 j > 0 && number(t, table + 12 * (j - 1), 2) > number(t, table + 12 * j, 2); j--) {
                unsigned char swap[12];
                std::memcpy(swap, table + 12 * j, 12);
                std::memcpy(table + 12 * j, table + 12 * (j - 1), 12);
                std::memcpy(table + 12 * (j - 1), swap, 12);
            }
        put(t, table + 12 * total, next, 4);
        end += end & 1;
        unsigned char new_count[2];
        put(t, new_count, total, 2);
        unsigned char offset[4];
        put(t, offset, uint32_t(end), 4);
        // Offsets here have 32 bits. As end only grows, this test covers the value offsets stored
        // above as well. The header's offset is written last: if an earlier step fails, it still
        // leads to the old directory.
        ok = end + 2 + 12 * uint64_t(total) + 4 < (uint64_t(1) << 32) &&
             write_tiff(t, end, new_count, 2) &&
             write_tiff(t, end + 2, table, 12 * size_t(total) + 4) && write_tiff(t, 4, offset, 4);
    }
    std::free(table);
    return ok;
}
