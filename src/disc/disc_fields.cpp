/*
 * Computes the checksum and CRC of UDF descriptor tags. IsTag and SealTag share both sums, so a
 * change to either alters what is accepted and what is written.
 */
#include "disc/disc_fields.h"

#include <algorithm>

namespace {

// The CRC of UDF's descriptor tags (CRC-ITU: x^16 + x^12 + x^5 + 1, from 0).
uint16_t CrcItu(const unsigned char* data, size_t length) {
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        }
        crc &= 0xFFFF;
    }
    return static_cast<uint16_t>(crc);
}

}  // namespace

unsigned char TagChecksum(const DISC_BYTES& b) {
    unsigned sum = 0;
    for (size_t i = 0; i < 16 && i < b.size(); ++i) {
        // Byte 4 holds the checksum itself, so it stays out of the sum.
        if (i != 4) sum += b[i];
    }
    return static_cast<unsigned char>(sum);
}

bool IsTag(const DISC_BYTES& b, uint32_t id, int64_t location) {
    if (b.size() < 16 || Le16(b, 0) != id || b[4] != TagChecksum(b) || Le32(b, 12) != location) {
        return false;
    }
    const size_t covered = Le16(b, 10);
    // The covered length comes from the tag, so it is checked against the buffer before the CRC
    // reads that far.
    return 16 + covered <= b.size() && CrcItu(b.data() + 16, covered) == Le16(b, 8);
}

void SealTag(DISC_BYTES& b) {
    const size_t covered = std::min<size_t>(Le16(b, 10), b.size() - 16);
    // The CRC goes in first, because its bytes 8 and 9 are part of the checksum.
    PutLe16(&b[8], CrcItu(b.data() + 16, covered));
    b[4] = TagChecksum(b);
}
