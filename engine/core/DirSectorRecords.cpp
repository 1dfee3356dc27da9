/*
 * Forces date and time fields into range before shifting them together, so that none spills into
 * its neighbour's bits.
 */
#include "core/DirSectorRecords.h"

namespace belkor {

PackedTime PackedTime::FromFat(uint16_t date, uint16_t time) {
    const uint32_t yearField = date >> 9;
    // Six bits hold at most 63: year field 70 becomes 6, and 110 becomes 0.
    const uint32_t year = yearField < 100 ? yearField % 64 : 0;
    uint32_t month = (date >> 5) & 0x0F;
    if (month == 0 || month > 12) month = 1;
    uint32_t day = date & 0x1F;
    if (day == 0) day = 1;
    uint32_t hour = time >> 11;
    if (hour > 23) hour = 23;
    uint32_t minute = (time >> 5) & 0x3F;
    if (minute > 59) minute = 59;
    const uint32_t twoSeconds = time & 0x1F;
    return PackedTime{year << 26 | month << 22 | day << 17 | hour << 12 | minute << 6 | twoSeconds};
}

}  // namespace belkor
