// The fields of a disc image's structures as this program reads and writes them: sectors,
// ISO 9660's little-, big- and both-endian numbers, and the tags of UDF's descriptors (their
// checksum and CRC). Each is decoded from bytes at any offset, never by casting a struct
// over the buffer; a read past the bytes gives 0, so callers check lengths first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using DISC_BYTES = std::vector<unsigned char>;

// The sectors of a disc image, and of UDF's logical blocks in the images this program keeps.
const int64_t kDiscSectorSize = 2048;

// Where the volume descriptor set starts, and where UDF's first anchor is.
const int64_t kFirstDescriptor = 16;
const int64_t kFirstAnchor = 256;

// UDF's descriptor tags.
const uint32_t kTagAnchor = 2;
const uint32_t kTagPointer = 3;
const uint32_t kTagPartition = 5;
const uint32_t kTagLogicalVolume = 6;
const uint32_t kTagTerminator = 8;
const uint32_t kTagIntegrity = 9;
const uint32_t kTagFileSet = 256;
const uint32_t kTagIdentifier = 257;
const uint32_t kTagFileEntry = 261;
const uint32_t kTagExtendedEntry = 266;

// The sectors that `bytes` take, the last one partly.
inline int64_t SectorsOf(int64_t bytes) {
    return (bytes + kDiscSectorSize - 1) / kDiscSectorSize;
}

inline uint32_t Le16(const DISC_BYTES& b, size_t at) {
    if (at + 2 > b.size()) return 0;
    return b[at] | static_cast<uint32_t>(b[at + 1]) << 8;
}

inline uint32_t Le32(const DISC_BYTES& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return b[at] | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(b[at + 3]) << 24;
}

inline uint64_t Le64(const DISC_BYTES& b, size_t at) {
    return Le32(b, at) | static_cast<uint64_t>(Le32(b, at + 4)) << 32;
}

inline uint32_t Be32(const DISC_BYTES& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

inline void PutLe16(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

inline void PutLe32(unsigned char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void PutLe64(unsigned char* p, uint64_t value) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void PutBe32(unsigned char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// ISO 9660's both-byte-order 32-bit field: little-endian, then big-endian.
inline void PutBoth32(unsigned char* p, uint32_t value) {
    PutLe32(p, value);
    PutBe32(p + 4, value);
}

// True when `b` starts with a whole, sound UDF tag of the descriptor `id` recorded at
// `location`: its checksum and the CRC of the bytes it covers right.
bool IsTag(const DISC_BYTES& b, uint32_t id, int64_t location);

// The checksum byte of the tag at the start of `b` (16 bytes at least): its other 15 bytes
// added up.
unsigned char TagChecksum(const DISC_BYTES& b);

// Sets the CRC of the bytes the tag at the start of `b` covers and then its checksum, after
// its descriptor changed.
void SealTag(DISC_BYTES& b);
